#!/usr/bin/env python3
"""Writes the conservatory's field recordings into the folder given: rain on
each of the five panes, two puddle drips, the oil lamp's hiss and three
thunder rolls, synthesised by sox as short mono WAV files. The build runs it
for the sample package; run it by hand to write them anywhere else.

Usage: tools/study_lab/build_conservatory_audio_v5.py <folder>
"""
import os
import subprocess
import sys

RATE = "22050"

# file name -> sox synth arguments (noise colour, seconds, shaping effects)
RECORDINGS = {
    "rain_north.wav": ["2.0", "pinknoise", "gain", "-18"],
    "rain_east.wav": ["2.0", "pinknoise", "gain", "-19"],
    "rain_west.wav": ["2.0", "pinknoise", "gain", "-19"],
    "rain_south.wav": ["2.0", "pinknoise", "gain", "-20"],
    "rain_vault.wav": ["2.0", "brownnoise", "gain", "-18"],
    "puddle_drip_0.wav": ["0.5", "pluck", "1200", "fade", "q", "0.002", "0.5", "0.4", "gain", "-12"],
    "puddle_drip_1.wav": ["0.5", "pluck", "1500", "fade", "q", "0.002", "0.5", "0.4", "gain", "-12"],
    "oil_lamp.wav": ["2.0", "whitenoise", "lowpass", "900", "gain", "-28"],
    "thunder_0.wav": ["2.5", "brownnoise", "fade", "q", "0.05", "2.5", "2.0", "lowpass", "300"],
    "thunder_1.wav": ["2.5", "brownnoise", "fade", "q", "0.1", "2.5", "2.2", "lowpass", "250"],
    "thunder_2.wav": ["2.5", "brownnoise", "fade", "q", "0.2", "2.5", "2.3", "lowpass", "200"],
}


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    folder = argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, synth in RECORDINGS.items():
        # -R: the same noise on every run, so the files are the same too.
        cmd = ["sox", "-R", "-q", "-n", "-r", RATE, "-c", "1", "-b", "16", os.path.join(folder, name), "synth"] + synth
        subprocess.run(cmd, check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
