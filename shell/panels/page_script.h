#pragma once

namespace orv::shell {

// The script every page of a browser window runs at the start of each of
// its documents: the page's half of the protocol by which the window learns
// which text field has focus (per-document id and per-field generation),
// inserts text into that field as an edit would, draws the gaze halo and
// answers where a gaze tap should land. Its messages go out through the
// page function `sendIpcMessage`.
extern const char* const PRELOAD;

}  // namespace orv::shell
