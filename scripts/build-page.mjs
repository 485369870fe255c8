// Builds the page: the WebAssembly build's loader and module, the assets and the Fredoka font
// files become one folder of static files with content-hashed names for everything that can be
// cached for ever (script, module, style sheets, fonts). The start document, the images, the
// manifest and the offline worker keep their plain names; the worker gets the list of files.
//
// Usage: node scripts/build-page.mjs [--wasm-dir DIR] [--out DIR]
//   --wasm-dir  folder holding gridlark.js and gridlark.wasm (default: build/wasm)
//   --out       folder to write (default: <wasm-dir>/dist); emptied first

import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ASSETS = join(ROOT, 'assets');
const FONT_DIR = join(ROOT, 'node_modules', '@fontsource', 'fredoka', 'files');
const FONTS = ['600', '700'].flatMap((w) =>
    ['woff2', 'woff'].map((ext) => `fredoka-latin-${w}-normal.${ext}`));
const PLAIN = ['orlune-logo.svg', 'orlune-mark.svg', 'favicon.svg', 'icon-192.png',
    'icon-512.png', 'manifest.webmanifest'];

class BuildError extends Error {}

export function contentHash(bytes) {
    return createHash('sha256').update(bytes).digest('hex').slice(0, 8);
}

// name.ext → name.<hash>.ext
export function hashedName(name, bytes) {
    const dot = name.indexOf('.');
    return `${name.slice(0, dot)}.${contentHash(bytes)}${name.slice(dot)}`;
}

function read(path) {
    if (!existsSync(path)) throw new BuildError(`missing input: ${path}`);
    return readFileSync(path);
}

// Replaces `from` by `to` in `text`, which must hold it exactly once.
function replaceOnce(text, from, to, where) {
    const count = text.split(from).length - 1;
    if (count !== 1) throw new BuildError(`${where}: expected one "${from}", found ${count}`);
    return text.replace(from, () => to);
}

class Output {
    constructor(dir) {
        this.dir = dir;
        this.files = [];
    }

    write(name, bytes) {
        writeFileSync(join(this.dir, name), bytes);
        this.files.push({ name, size: bytes.length, hash: contentHash(bytes) });
        return name;
    }

    writeHashed(name, bytes) {
        return this.write(hashedName(name, bytes), bytes);
    }
}

function writeFonts(out) {
    const names = {};
    for (const font of FONTS) names[font] = out.writeHashed(font, read(join(FONT_DIR, font)));
    out.write('fredoka-license.txt', read(join(FONT_DIR, '..', 'LICENSE')));
    return names;
}

function writeStyle(out, fontNames) {
    let css = read(join(ASSETS, 'style.css')).toString('utf8');
    for (const [plain, hashed] of Object.entries(fontNames)) {
        css = replaceOnce(css, `url("${plain}")`, `url("./${hashed}")`, 'style.css');
    }
    return out.writeHashed('style.css', Buffer.from(css));
}

// The meta layer's style sheet, loaded after the game's.
function writeMetaStyle(out) {
    return out.writeHashed('meta.css', read(join(ASSETS, 'meta.css')));
}

function writeScripts(out, wasmDir) {
    return {
        wasm: out.writeHashed('gridlark.wasm', read(join(wasmDir, 'gridlark.wasm'))),
        js: out.writeHashed('gridlark.js', read(join(wasmDir, 'gridlark.js'))),
        boot: out.writeHashed('boot.js', read(join(ASSETS, 'boot.js'))),
    };
}

// The fonts the splash and the menu are set in, which the start document asks for at once so
// that the first text painted is already in them.
const PRELOADED = ['fredoka-latin-600-normal.woff2', 'fredoka-latin-700-normal.woff2'];

function writeStartDocument(out, style, metaStyle, scripts, fontNames) {
    let html = read(join(ASSETS, 'index.html')).toString('utf8');
    html = replaceOnce(html, 'href="./style.css"', `href="./${style}"`, 'index.html');
    html = replaceOnce(html, 'href="./meta.css"', `href="./${metaStyle}"`, 'index.html');
    for (const font of PRELOADED) {
        html = replaceOnce(html, `href="./${font}"`, `href="./${fontNames[font]}"`, 'index.html');
    }
    html = replaceOnce(html, 'src="./gridlark.js" data-wasm="gridlark.wasm"',
        `src="./${scripts.js}" data-wasm="${scripts.wasm}"`, 'index.html');
    html = replaceOnce(html, 'src="./boot.js"', `src="./${scripts.boot}"`, 'index.html');
    return out.write('index.html', Buffer.from(html));
}

// Files the worker does not keep: the start document (kept under './' instead), the woff
// fallbacks of browsers without woff2, and the font licence.
function precached(name) {
    return name !== 'index.html' && !name.endsWith('.woff') && !name.endsWith('.txt');
}

// The worker caches the start document under './' and every other file by name.
function writeWorker(out) {
    const names = out.files.map((f) => f.name).filter(precached).sort();
    const listing = out.files.map((f) => `${f.name} ${f.hash}`).sort().join('\n');
    const build = contentHash(Buffer.from(listing));
    let sw = read(join(ASSETS, 'sw.js')).toString('utf8');
    sw = replaceOnce(sw, "const BUILD = 'dev';", `const BUILD = '${build}';`, 'sw.js');
    sw = replaceOnce(sw, "const FILES = ['./'];",
        `const FILES = ${JSON.stringify(['./', ...names])};`, 'sw.js');
    out.write('sw.js', Buffer.from(sw));
    return build;
}

// The output folder is emptied, so it must not hold the sources.
function checkOutDir(outDir, wasmDir) {
    const inside = (dir, parent) => dir === parent || dir.startsWith(parent + '/');
    if (inside(ROOT, outDir) || inside(wasmDir, outDir) || inside(outDir, ASSETS)) {
        throw new BuildError(`refusing to empty ${outDir}: it holds sources`);
    }
}

export function buildPage({ wasmDir, outDir }) {
    checkOutDir(resolve(outDir), resolve(wasmDir));
    rmSync(outDir, { recursive: true, force: true });
    mkdirSync(outDir, { recursive: true });
    const out = new Output(outDir);
    const fonts = writeFonts(out);
    const style = writeStyle(out, fonts);
    const metaStyle = writeMetaStyle(out);
    const scripts = writeScripts(out, wasmDir);
    for (const name of PLAIN) out.write(name, read(join(ASSETS, name)));
    writeStartDocument(out, style, metaStyle, scripts, fonts);
    const build = writeWorker(out);
    return { build, files: out.files, scripts, style, metaStyle, fonts };
}

function parseArgs(argv) {
    const args = { wasmDir: join(ROOT, 'build', 'wasm'), outDir: null };
    for (let i = 0; i < argv.length; i++) {
        const value = argv[i + 1];
        if ((argv[i] === '--wasm-dir' || argv[i] === '--out') && value && !value.startsWith('--')) {
            args[argv[i] === '--out' ? 'outDir' : 'wasmDir'] = resolve(value);
            i++;
        } else {
            throw new BuildError(`unknown or incomplete argument: ${argv[i]}\n` +
                'usage: node scripts/build-page.mjs [--wasm-dir DIR] [--out DIR]');
        }
    }
    args.outDir ??= join(args.wasmDir, 'dist');
    return args;
}

function main() {
    try {
        const args = parseArgs(process.argv.slice(2));
        const result = buildPage(args);
        const total = result.files.reduce((sum, f) => sum + f.size, 0);
        console.log(`page build ${result.build}: ${result.files.length} files, ` +
            `${(total / 1024).toFixed(1)} KiB in ${args.outDir}`);
    } catch (err) {
        if (!(err instanceof BuildError)) throw err;
        console.error(`build-page: ${err.message}`);
        process.exitCode = 1;
    }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
