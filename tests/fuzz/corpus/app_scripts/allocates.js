export function app_start(kit) {
  const big = [];
  kit.on(() => { for (let i = 0; i < 1e6; ++i) big.push("x".repeat(1024)); });
  const m = new Map(); for (let i = 0; i < 100; ++i) m.set(i, {i, s: `${i}`});
  return [...m.values()].length;
}
