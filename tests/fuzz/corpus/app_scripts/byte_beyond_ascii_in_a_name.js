export function app_start(kit) {
  const seen = kit.get("cube");
  kit.echo({name: seen.name, list: seen.lÙist.map((v) => String(v))});
  kit.on((frame, thing) => { globalThis.last = [frame, thing.id]; });
  return {ok: true, things: [seen.name]};
}
globalThis.tick = (n) => n * 2;
