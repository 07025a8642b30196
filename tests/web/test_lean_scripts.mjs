// The build step that readies the page's scripts for the site (app/web/lean_scripts.mjs), on
// small sites of scripts of its own: the bundle runs each imported module once, after what it
// imports, with its own names kept apart from the other modules'; a script it does not import
// is written on its own; and what it cannot bundle faithfully is refused with the reason.
//
// Usage: node test_lean_scripts.mjs   (LILYPADS_LEAN_SCRIPTS names the build step's script)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { runCases } from './browser.mjs';

const tool = process.env.LILYPADS_LEAN_SCRIPTS;

// Runs the step on the scripts given by name and text, entry page.js: its status, its error
// text, the files it wrote and what the bundle prints when run.
function lean(scripts) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lilypads-lean-'));
  try {
    const sources = path.join(dir, 'sources');
    const out = path.join(dir, 'out');
    fs.mkdirSync(sources);
    fs.mkdirSync(out);
    for (const [name, text] of Object.entries(scripts)) {
      fs.writeFileSync(path.join(sources, name), text);
    }
    const files = Object.keys(scripts).map((name) => path.join(sources, name));
    const run = spawnSync(process.execPath, [tool, out, 'page.js', ...files], { encoding: 'utf8' });
    const written = Object.fromEntries(fs.readdirSync(out).map(
      (name) => [name, fs.readFileSync(path.join(out, name), 'utf8')]));
    let printed = null;
    if (run.status === 0) {
      const ran = spawnSync(process.execPath, [path.join(out, 'page.js')], { encoding: 'utf8',
                                                                             cwd: out });
      assert.equal(ran.status, 0, ran.stderr);
      printed = ran.stdout.trim().split('\n');
    }
    return { status: run.status, error: run.stderr, listed: run.stdout.trim().split('\n'),
             written, printed };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const cases = {
  // Two modules that import a third, each with a top-level name the others have too, and a
  // renamed import: each module runs once, in the order a browser runs them, sees its own
  // names, and the page gets what it imported. Comment lines and indentation are gone; the
  // dynamically loaded script and the plain one are written on their own, exports kept.
  async bundles() {
    const got = lean({
      'page.js': [
        '// the page',
        "import { one } from './a.js';",
        "import { two as second } from './b.js';",
        "const name = 'page';",
        'console.log(name, one(), second());',
        "const later = () => import('./late.js');",
      ].join('\n'),
      'a.js': [
        "import { shared } from './c.js';",
        "const name = 'a';",
        'console.log(name);',
        'export function one() {',
        '  // inside',
        '  return `${name}+${shared}`;',
        '}',
      ].join('\n'),
      'b.js': [
        "import { shared } from './c.js';",
        "const name = 'b';",
        'console.log(name);',
        'export const two = () => `${name}+${shared}`;',
      ].join('\n'),
      'c.js': "const name = 'c';\nconsole.log(name);\nexport const shared = name;\n",
      'late.js': '// loaded later\nexport const late = 1;\n',
      'plain.js': '  // a worklet\n  registerSomething();\n',
    });
    assert.equal(got.status, 0, got.error);
    assert.deepEqual(got.printed, ['c', 'a', 'b', 'page a+c b+c']);
    assert.deepEqual(got.listed.sort(), ['late.js', 'page.js', 'plain.js']);
    assert.deepEqual(Object.keys(got.written).sort(), ['late.js', 'page.js', 'plain.js']);
    assert.ok(!/\/\/|^\s/m.test(got.written['page.js']), got.written['page.js']);
    assert.equal(got.written['late.js'], 'export const late = 1;\n');
    assert.equal(got.written['plain.js'], 'registerSomething();\n');
  },

  // What it cannot bundle faithfully, refused with the reason.
  async refusals() {
    const rows = [
      // what, the scripts besides page.js, page.js, the reason expected
      ['a cycle', { 'a.js': "import { b } from './b.js';\nexport const a = 1;\n",
                    'b.js': "import { a } from './a.js';\nexport const b = 2;\n" },
       "import { a } from './a.js';\n", /cycle of imports: page\.js -> a\.js -> b\.js -> a\.js/],
      ['a name not exported', { 'a.js': 'export const a = 1;\n' },
       "import { b } from './a.js';\n", /imports b, which a\.js does not export/],
      ['a default export', { 'a.js': 'export default 1;\n' },
       "import { a } from './a.js';\n", /an export this bundler does not take/],
      ['an export list', { 'a.js': 'const a = 1;\nexport { a };\n' },
       "import { a } from './a.js';\n", /an export this bundler does not take/],
      ['a namespace import', { 'a.js': 'export const a = 1;\n' },
       "import * as a from './a.js';\n", /an import this bundler does not take/],
      ['an import over lines', { 'a.js': 'export const a = 1;\n' },
       "import {\n  a,\n} from './a.js';\n", /an import this bundler does not take/],
      ['a script from elsewhere', {},
       "import { a } from './a.js';\n", /imports a\.js, which is not one of the page's scripts/],
      ['a second copy', { 'a.js': 'export const a = 1;\n',
                          'late.js': "import { a } from './a.js';\nexport const b = a;\n" },
       "import { a } from './a.js';\n", /late\.js imports a\.js, which is bundled into page\.js/],
      ['exports from the page', {}, 'export const a = 1;\n', /page\.js exports a to no one/],
    ];
    for (const [what, others, page, reason] of rows) {
      const got = lean({ 'page.js': page, ...others });
      assert.notEqual(got.status, 0, what);
      assert.match(got.error, reason, what);
    }
  },
};

await runCases(Object.entries(cases));
