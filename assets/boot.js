// Registers the offline worker once the page has loaded, where the page is served over
// http(s) and the browser has workers; anywhere else (the desktop program's own scheme) the
// page simply runs without one. Nothing of the game lives here.
if ('serviceWorker' in navigator && /^https?:$/.test(location.protocol)) {
    addEventListener('load', () => {
        navigator.serviceWorker.register('./sw.js').catch(() => {});
    });
}
