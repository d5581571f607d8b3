'use strict';
// Keeps the page working offline: every file of the page is cached at the
// first visit, and served from the cache from then on. A new build has a new
// cache name (a hash of its files), which replaces the old cache; its
// module's files have names of their own (dots-<hash>.js and .wasm), so a
// worker that loaded the old module keeps it whole.
const CACHE = '@CACHE@';
// Files shared to the installed page (the manifest's share_target), kept
// until the page takes them.
const SHARED = 'dots-shared';
const FILES = [@FILES@];

self.addEventListener('install', (event) => {
  // Asked of the server, not taken from the browser's HTTP cache, which
  // may still hold the build before this one.
  const requests = FILES.map((file) => new Request(file, { cache: 'reload' }));
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(requests)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== CACHE && name !== SHARED).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// A share: the files of the form the share sheet posts are kept in the
// SHARED cache, in order, and the page is opened to take them
// (./?shared), as the page's own files are, offline too.
async function shared(request) {
  const form = await request.formData();
  const files = form.getAll('files').filter((file) => typeof file !== 'string');
  const cache = await caches.open(SHARED);
  const stamp = Date.now();
  await Promise.all(files.map((file, n) => cache.put(
    new Request('./shared/' + stamp + '/' + String(n).padStart(6, '0')),
    new Response(file, { headers: { 'X-File-Name': encodeURIComponent(file.name) } }))));
  return Response.redirect('./?shared', 303);
}

self.addEventListener('fetch', (event) => {
  if (event.request.method === 'POST' && new URL(event.request.url).pathname.endsWith('/share')) {
    event.respondWith(shared(event.request));
    return;
  }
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
