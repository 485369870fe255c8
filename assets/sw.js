// The offline worker: keeps every file of one build in a cache of its own and answers the
// page's requests from it first, going to the network only for what it does not hold.
// The page build fills in BUILD and FILES; a new build therefore installs a new worker, which
// fetches the new files and drops the caches of earlier builds.

const BUILD = 'dev';
const FILES = ['./'];

const PREFIX = 'gridlark-';
const CACHE = PREFIX + BUILD;

self.addEventListener('install', (event) => {
    event.waitUntil(
        caches.open(CACHE)
            .then((cache) => cache.addAll(FILES.map((f) => new Request(f, { cache: 'reload' }))))
            .then(() => self.skipWaiting()),
    );
});

self.addEventListener('activate', (event) => {
    event.waitUntil(
        caches.keys()
            .then((keys) => Promise.all(
                keys.filter((k) => k.startsWith(PREFIX) && k !== CACHE)
                    .map((k) => caches.delete(k))))
            .then(() => self.clients.claim()),
    );
});

// The start document is cached under './' and answers both of its addresses ('./' and
// './index.html'), with or without a query ('?debug').
function isStartDocument(url) {
    const scope = new URL(self.registration.scope);
    return url.pathname === scope.pathname || url.pathname === scope.pathname + 'index.html';
}

async function answer(request) {
    const cache = await caches.open(CACHE);
    const page = request.mode === 'navigate' && isStartDocument(new URL(request.url));
    const hit = await cache.match(page ? './' : request, { ignoreSearch: page });
    return hit || fetch(request);
}

self.addEventListener('fetch', (event) => {
    const request = event.request;
    if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
    event.respondWith(answer(request));
});
