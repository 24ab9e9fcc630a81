// The rotation about the vertical axis by `angle` radians, as x, y, z, w.
export function turn(angle) {
  return [0, Math.sin(angle / 2), 0, Math.cos(angle / 2)];
}

// `from` moved toward `to` by at most `step`, landing on it exactly.
export function ease(from, to, step) {
  const left = to - from;
  return Math.abs(left) <= step ? to : from + Math.sign(left) * step;
}
