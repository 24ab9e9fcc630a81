export function app_start(kit) {
  const big = [];
  kit.on(() => { for (let i = 0; i < 1e6; ++i) big.push("x".repeat(1024)); });
  consength;
}
