import {wait} from "./lib/util.js";
export async function start(kit) {
  const a = await wait(1);
  kit.on(async (f) => { await null; kit.echo(f); });
  const values = await Promise.all([wait(2), Promise.resolve(3)]);
  return {a, values};
}
//@module lib/util.js
export const wait = (v) => new Promise((resolve) => Promise.resolve().then(() => resolve(v)));
