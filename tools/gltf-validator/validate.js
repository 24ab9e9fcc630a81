#!/usr/bin/env node
// Checks glTF files (.gltf, .glb, .vrm) with the validator pinned in
// package-lock.json and prints one line per error or warning:
//
//   <file>: error <CODE> <pointer>: <message>
//   <file>: warning <CODE> <pointer>: <message>
//   <file>: <n> errors, <m> warnings
//
// A folder argument stands for every such file below it. Buffers and images
// named by a relative URI are read beside the file that names them.
// Exit status: 0 when no file has an error, 1 when one has, 2 when a file
// could not be read or was not glTF at all (then the line says why).
'use strict';

const fs = require('fs');
const path = require('path');

const EXTENSIONS = new Set(['.gltf', '.glb', '.vrm']);
const SEVERITIES = ['error', 'warning'];

function loadValidator() {
  try {
    return require('gltf-validator');
  } catch (e) {
    console.error('the glTF validator is not installed: run scripts/setup');
    process.exit(2);
  }
}

function filesUnder(target) {
  if (!fs.statSync(target).isDirectory()) return [target];
  const out = [];
  for (const entry of fs.readdirSync(target, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
    const full = path.join(target, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(full));
    else if (EXTENSIONS.has(path.extname(entry.name).toLowerCase())) out.push(full);
  }
  return out;
}

function readBeside(file) {
  const dir = path.dirname(file);
  return (uri) => fs.promises.readFile(path.resolve(dir, decodeURIComponent(uri))).then((b) => new Uint8Array(b));
}

function oneLine(text) {
  return String(text).replace(/\s+/g, ' ');
}

async function validate(validator, file) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  // A .vrm is a GLB; the validator tells the two forms apart by the first byte.
  const report = await validator.validateBytes(bytes, {
    uri: path.basename(file),
    maxIssues: 0,
    writeTimestamp: false,
    externalResourceFunction: readBeside(file),
  });
  let errors = 0;
  let warnings = 0;
  for (const m of report.issues.messages) {
    const severity = SEVERITIES[m.severity];
    if (!severity) continue;
    if (m.severity === 0) ++errors;
    else ++warnings;
    console.log(`${file}: ${severity} ${m.code} ${m.pointer || '/'}: ${oneLine(m.message)}`);
  }
  console.log(`${file}: ${errors} errors, ${warnings} warnings`);
  return errors;
}

async function main(args) {
  if (args.length === 0) {
    console.error('usage: validate.js <file or folder>...');
    return 2;
  }
  const validator = loadValidator();
  let status = 0;
  for (const target of args) {
    let files;
    try {
      files = filesUnder(target);
    } catch (e) {
      console.log(`${target}: unreadable: ${oneLine(e.message)}`);
      status = 2;
      continue;
    }
    for (const file of files) {
      try {
        if ((await validate(validator, file)) > 0 && status === 0) status = 1;
      } catch (e) {
        console.log(`${file}: unreadable: ${oneLine(e.message || e)}`);
        status = 2;
      }
    }
  }
  return status;
}

main(process.argv.slice(2)).then((status) => process.exit(status));
