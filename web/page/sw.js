'use strict';
// Keeps the page working offline: every file of the page is cached at the
// first visit, and served from the cache from then on. A new build has a new
// cache name (a hash of its files), which replaces the old cache; its
// module's files have names of their own (dots-<hash>.js and .wasm), so a
// worker that loaded the old module keeps it whole.
const CACHE = '@CACHE@';
const FILES = [@FILES@];

self.addEventListener('install', (event) => {
  // Asked of the server, not taken from the browser's HTTP cache, which
  // may still hold the build before this one.
  const requests = FILES.map((file) => new Request(file, { cache: 'reload' }));
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(requests)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith(caches.open(CACHE).then(async (cache) => {
    const hit = await cache.match(event.request, { ignoreSearch: true });
    if (hit) return hit;
    if (event.request.mode === 'navigate') {
      const page = await cache.match('./index.html');
      if (page) return page;
    }
    return fetch(event.request);
  }));
});
