// Measures the seasonal effects overlay in the built page (headless Chromium) and prints the
// figures; it asserts nothing. With the developer clock at the start of winter (snow), script
// time per display frame:
//   - at 1100 × 800 with the overlay off (reduced motion) and on: main menu, a run with nothing
//     moving, and the animation of the largest line clear found by playing,
//   - at 1920 × 1080 (46 particles) with the overlay on, the same three.
// Script time comes from the DevTools protocol's Performance.getMetrics (ScriptDuration).
//
// Usage: node tests/e2e/fx_perf.mjs   (the built page in build/wasm/dist, or GRIDLARK_DIST)

import { startServer } from '../../scripts/serve.mjs';
import { measureFrames } from './perf.mjs';
import { DESKTOP, DIST, launchBrowser } from './support.mjs';

const WINTER = '?debug&season=winter';
const FULL_HD = { width: 1920, height: 1080 };

const ms = (n) => `${n.toFixed(3)} ms`;
const row = (label, value, note = '') => console.log(`${label.padEnd(56)} ${value}  ${note}`);

function report(name, f) {
    const rate = (m) => `at ${m.fps.toFixed(0)} frames/s`;
    row(`${name}: main menu`, ms(f.idleMenu.script), rate(f.idleMenu));
    row(`${name}: run, nothing moving`, ms(f.idlePlay.script), rate(f.idlePlay));
    if (f.during) {
        row(`${name}: ${f.during.lines}-line clear animation`, ms(f.during.frame.script),
            rate(f.during.frame));
    } else {
        row(`${name}: clear animation`, 'no multi-line clear found');
    }
}

async function main() {
    const { server, url } = await startServer({ dir: DIST });
    const browser = await launchBrowser();
    try {
        report('1100x800, effects off', await measureFrames(browser, url,
            { viewport: DESKTOP, query: WINTER, reducedMotion: 'reduce' }));
        report('1100x800, snow (34)', await measureFrames(browser, url,
            { viewport: DESKTOP, query: WINTER, reducedMotion: 'no-preference' }));
        report('1920x1080, snow (46)', await measureFrames(browser, url,
            { viewport: FULL_HD, query: WINTER, reducedMotion: 'no-preference' }));
    } finally {
        await browser.close();
        server.close();
    }
}

main().catch((err) => {
    console.error(`fx_perf: ${err.message}`);
    process.exitCode = 1;
});
