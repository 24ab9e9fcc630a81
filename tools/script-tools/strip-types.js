// The TypeScript stripper that app realms use: bundled by esbuild into one
// classic script that leaves `globalThis.__strip_types(source, path)`,
// which answers the module's JavaScript (types, interfaces and enums gone,
// everything else as written).
import { transform } from 'sucrase';

globalThis.__strip_types = (source, path) =>
  transform(source, { transforms: ['typescript'], filePath: path, disableESTransforms: true }).code;
