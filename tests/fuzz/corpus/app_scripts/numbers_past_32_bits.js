export function app_start(kit) {
  const big = 55555555555555555555555555555555555555, small = -1e300;
  return kit.echo([big, small, 2 ** 31, -(2 ** 31) - 1, 1 / 3]);
}
