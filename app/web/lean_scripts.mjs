// The page's scripts as a browser is sent them. Every visitor downloads every byte, so each script
// goes without its comment lines, indentation and blank lines, which only a reader of the sources
// needs; and the modules the page's own script imports go into its file, each in a function of
// its own that returns what it exports: one request where there were several, as each answer's
// headers cost about as much as a small module's body.
//
// The scripts hold no string or template that runs over lines, so no line starts inside one. A
// module's static imports are single lines of the form  import { a, b as c } from './x.js';  and
// its exports are declarations that begin their lines (export function, class, const, let);
// anything else at the start of a line that imports or exports is refused, as is a cycle of
// imports. Dynamic imports (import('./x.js')) stay as they are, and what they load is written on
// its own.
//
// Usage: node lean_scripts.mjs OUT_DIR ENTRY SCRIPT...
//   Writes into OUT_DIR the script named ENTRY (one of the SCRIPTs) with every module it imports,
//   and each SCRIPT that it does not import on its own; prints the file names written, one a line.
import fs from 'node:fs';
import path from 'node:path';

function fail(message) {
  process.stderr.write(`lean_scripts: ${message}\n`);
  process.exit(1);
}

// The lines of a script as a browser needs them.
function leanLines(text) {
  return text.split('\n').map((line) => line.trim())
    .filter((line) => line !== '' && !line.startsWith('//'));
}

const importLine = /^import\s*\{([^}]*)\}\s*from\s*'\.\/([\w.-]+\.js)';$/;
const staticImport = /^import[\s{*'"]/;
const exportLine = /^export\s+((?:async\s+)?(?:function\*?|class|const|let)\s+([\w$]+))/;

// A module's lines, the modules it imports and the names it imports from each
// ([{ from, names: [[exported, local]] }]), and the names it exports.
function parseModule(file) {
  const imports = [];
  const exported = [];
  const lines = [];
  for (const line of leanLines(fs.readFileSync(file, 'utf8'))) {
    if (staticImport.test(line)) {
      const match = importLine.exec(line);
      if (!match) fail(`${file}: an import this bundler does not take: ${line}`);
      const names = match[1].split(',').map((part) => part.trim()).filter((part) => part)
        .map((part) => {
          const named = /^([\w$]+)(?:\s+as\s+([\w$]+))?$/.exec(part);
          if (!named) fail(`${file}: an imported name this bundler does not take: ${part}`);
          return [named[1], named[2] || named[1]];
        });
      imports.push({ from: match[2], names, at: lines.length });
      lines.push(null);
    } else if (/^export\b/.test(line)) {
      const match = exportLine.exec(line);
      if (!match) fail(`${file}: an export this bundler does not take: ${line}`);
      exported.push(match[2]);
      lines.push(line.slice(line.indexOf(match[1])));
    } else {
      lines.push(line);
    }
  }
  return { imports, exported, lines };
}

const [outDir, entry, ...scripts] = process.argv.slice(2);
if (!outDir || !entry || !scripts.some((file) => path.basename(file) === entry)) {
  fail('usage: node lean_scripts.mjs OUT_DIR ENTRY SCRIPT... (ENTRY one of the SCRIPTs)');
}
const byName = new Map(scripts.map((file) => [path.basename(file), file]));
const modules = new Map();
function moduleNamed(name, from) {
  if (!byName.has(name)) fail(`${from} imports ${name}, which is not one of the page's scripts`);
  if (!modules.has(name)) modules.set(name, parseModule(byName.get(name)));
  return modules.get(name);
}

// The modules the entry imports, each after the ones it imports, as a browser runs them.
const order = [];
function visit(name, from, path) {
  if (path.includes(name)) fail(`a cycle of imports: ${[...path, name].join(' -> ')}`);
  const module = moduleNamed(name, from);
  for (const { from: imported, names } of module.imports) {
    const target = moduleNamed(imported, name);
    for (const [exportedName] of names) {
      if (!target.exported.includes(exportedName)) {
        fail(`${name} imports ${exportedName}, which ${imported} does not export`);
      }
    }
    if (!order.includes(imported)) visit(imported, name, [...path, name]);
  }
  if (!order.includes(name)) order.push(name);
}
visit(entry, 'the page', []);

const variableOf = (name) => `$${name.replace(/\.js$/, '').replace(/[^\w]/g, '_')}`;
// A module's lines with its imports bound from the variables of the modules they come from.
function boundLines({ imports, lines }) {
  const out = [...lines];
  for (const { from, names, at } of imports) {
    const bindings = names.map(([name, local]) => (name === local ? name : `${name}: ${local}`));
    out[at] = `const { ${bindings.join(', ')} } = ${variableOf(from)};`;
  }
  return out;
}

const written = [];
function write(name, lines) {
  fs.writeFileSync(path.join(outDir, name), `${lines.join('\n')}\n`);
  written.push(name);
}

const bundle = [];
for (const name of order) {
  const module = modules.get(name);
  if (name === entry) {
    if (module.exported.length > 0) fail(`${entry} exports ${module.exported.join(', ')} to no one`);
    bundle.push(...boundLines(module));
  } else {
    bundle.push(`const ${variableOf(name)} = (() => {`, ...boundLines(module),
                `return { ${module.exported.join(', ')} };`, '})();');
  }
}
write(entry, bundle);
// The rest on their own, as modules or plain scripts: none may import what went into the bundle,
// which would then run twice.
for (const [name, file] of byName) {
  if (order.includes(name)) continue;
  for (const { from } of parseModule(file).imports) {
    if (order.includes(from)) fail(`${name} imports ${from}, which is bundled into ${entry}`);
  }
  write(name, leanLines(fs.readFileSync(file, 'utf8')));
}
process.stdout.write(written.map((name) => `${name}\n`).join(''));
