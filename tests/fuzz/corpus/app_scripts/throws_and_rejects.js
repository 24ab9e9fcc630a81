import "../outside.js";
export function app_start(kit) {
  kit.on(() => { throw new TypeError("no " + kit.echo("thing")); });
  Promise.reject(new Error("later"));
  return JSON.parse('{"deep": [[[[1]]]]}');
}
