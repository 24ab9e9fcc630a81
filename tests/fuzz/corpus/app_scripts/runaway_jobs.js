export function app_start(kit) {
  const again = () => Promise.resolve().then(again);
  again();
  kit.on(() => { for (;;) {} });
}
