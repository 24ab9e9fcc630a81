// Spinner: a block that the wearer can pinch. Each pinch turns it a
// quarter round (eased over a few frames, so it rests between taps), counts
// in the app's store for this room, and is told to the hub as the app
// event "pinched".
import { turn, ease } from './turn.js';

const SIZE = [0.16, 0.16, 0.16];
const QUARTER = Math.PI / 2;

export function app_start(kit) {
  let angle = 0;
  let target = 0;
  let pinches = kit.store_get('pinches', 0);
  const block = kit.spawn('block', { type: 'box', size: SIZE }, { local: { p: [0, 0, 0] } }, 'none',
                          { color: '#e8a33d' });
  if (!block) return false;
  let shown = false;
  kit.on_frame((dt) => {
    if (!shown) {
      shown = true;
      kit.emit('shown', { pinches });
    }
    if (angle === target) return;
    angle = ease(angle, target, dt * 4);
    kit.move(block, { local: { p: [0, 0, 0], q: turn(angle) } });
  });
  kit.on_pinch(block, (phase, hand) => {
    if (phase !== 'down') return;
    target += QUARTER;
    pinches += 1;
    kit.store_set('pinches', pinches);
    kit.emit('pinched', { hand, pinches });
  });
  return true;
}
