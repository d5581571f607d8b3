'use strict';
// The page: takes files from the two inputs and from drops (folders walked
// through), hands each to the worker (worker.js), which converts it by the
// programs' own rules, and lists what comes back: a preview, the names, the
// size and a download link, or the message of a refused file. One button
// puts every result into one ZIP file (zip.js).
(() => {
  const $ = (id) => document.getElementById(id);
  const list = $('results');
  const status = $('status');
  const zipButton = $('zip');
  const clearButton = $('clear');
  const cancelButton = $('cancel');
  const results = [];       // converted: {path, blob, size, crc, url}
  const dither = $('dither');
  const pending = new Map(); // id -> {item, path, name, started}
  let namer = DotsZip.names(); // each result's safe path (zip.js)
  let nextId = 1;
  let refused = 0;

  // From a blob in the single file (a page opened from disk may start no
  // worker from a file), from worker.js beside the page when served.
  function startWorker() {
    const source = document.getElementById('dots-worker-source');
    if (source) {
      const blob = new Blob([source.textContent], { type: 'text/javascript' });
      return new Worker(URL.createObjectURL(blob));
    }
    return new Worker('worker.js');
  }
  // The served page opened from disk can start no worker from its folder.
  const servedFromDisk = !document.getElementById('dots-worker-source') && location.protocol === 'file:';
  const noStart = servedFromDisk
    ? 'This copy of the page is for serving from a web server; opened from disk, use dots.html.'
    : 'The converter could not start.';
  let worker = null;
  try {
    worker = startWorker();
  } catch (error) {
    status.textContent = noStart;
  }
  // Whether the worker has its module: null until it says.
  let started = null;
  let startFailure = '';
  if (worker) {
    worker.onmessage = (event) => {
      if ('started' in event.data) {
        started = event.data.started;
        startFailure = event.data.message || '';
        document.documentElement.dataset.converter = started ? 'ready' : 'failed';
        if (!started) failedToStart();
        else if (sessionStorage.getItem('dots-reloaded')) sessionStorage.removeItem('dots-reloaded');
        return;
      }
      show(event.data);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      for (const id of [...pending.keys()]) {
        show({ id, status: 1, message: noStart + (event.message ? ' (' + event.message + ')' : '') });
      }
    };
  }

  const bytes = (n) => n.toLocaleString('en') + (n === 1 ? ' byte' : ' bytes');
  const kinds = { dotsout: 'BID \u2192 BMP', dotsin: 'BMP \u2192 BID', picture: 'Picture \u2192 BID' };

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // Files go to the worker a few at a time, and are listed in slices, so
  // that a batch of any size holds the page up for no long task, only a
  // few files are on their way at once, and a batch can be cancelled.
  const kInFlight = 4;     // files handed to the worker and not yet back
  const kSlice = 50;       // files listed in one task
  const waiting = [];      // {id, file, name, options}, not yet handed over
  let inFlight = 0;
  let cancelled = 0;
  let batches = 0;         // bumped by a cancel: slices of older batches stop
  let listing = false;     // a batch still being listed

  function pump() {
    while (inFlight < kInFlight && waiting.length > 0) {
      const { id, file, name, options } = waiting.shift();
      if (!pending.has(id)) continue;  // answered already (the worker failed)
      inFlight++;
      pending.get(id).sent = true;
      worker.postMessage({ id, file, name, ...options });
    }
  }

  function take(files, at = 0, batch = batches) {
    if (batch !== batches) return;
    const end = Math.min(files.length, at + kSlice);
    const items = document.createDocumentFragment();
    // Pictures are dithered or not as the choice stands when they are taken.
    const options = { dither: dither.value === 'floyd-steinberg' };
    for (const { file, path } of files.slice(at, end)) {
      const id = nextId++;
      const item = element('li', 'working', path + ': converting\u2026');
      items.append(item);
      pending.set(id, { item, path, file, name: file ? file.name : path, started: performance.now() });
      if (!worker || started === false) {
        setTimeout(() => show({ id, status: 1, message: noStart + (startFailure ? ' (' + startFailure + ')' : '') }));
      } else if (file) {
        waiting.push({ id, file, name: file.name, options });
      } else {
        // A dropped entry whose file could not be read.
        setTimeout(() => show({ id, status: 1, message: 'file: ' + path.replace(/.*\//, '') + ' cannot be read.' }));
      }
    }
    list.append(items);
    if (end < files.length) {
      // The rest in later tasks; until then the page counts as at work.
      listing = true;
      setTimeout(() => take(files, end, batch));
    } else {
      listing = false;
    }
    if (worker) pump();
    update();
  }

  // Cancel: the files not yet handed over are not converted; the few on
  // their way finish.
  cancelButton.addEventListener('click', () => {
    batches++;
    listing = false;
    for (const { id } of waiting.splice(0)) {
      const job = pending.get(id);
      pending.delete(id);
      cancelled++;
      job.item.className = 'cancelled';
      job.item.textContent = job.path + ': cancelled, not converted';
    }
    update();
  });

  function show(reply) {
    const job = pending.get(reply.id);
    if (!job) return;
    pending.delete(reply.id);
    if (job.sent) {
      inFlight--;
      pump();
    }
    const { item, path, name, file } = job;
    item.textContent = '';
    if (reply.status !== 0) {
      refused++;
      item.className = 'refused';
      item.append(element('div', 'name', path),
                  element('div', 'message', 'Refused: ' + reply.message));
      if (reply.note) item.append(element('div', 'note', reply.note));
      // A result converted again and refused now (its file gone since) is
      // no longer one.
      if (job.replaces) {
        URL.revokeObjectURL(job.replaces.url);
        results.splice(results.indexOf(job.replaces), 1);
      }
      update();
      return;
    }
    item.className = 'converted';
    let safe;
    let result;
    if (job.replaces) {
      // Converted again (by its colours, or back): the same path.
      result = job.replaces;
      safe = result.path;
      URL.revokeObjectURL(result.url);
    } else {
      // The result goes beside its input: the input's path without the parts
      // of its own name (which may hold "\\", a separator to some systems).
      const pathParts = path.split(/[/\\]/);
      const folder = pathParts.slice(0, Math.max(0, pathParts.length - name.split(/[/\\]/).length));
      safe = namer.take([...folder, reply.outputName].join('/'));
      result = { path: safe };
      results.push(result);
    }
    const safeName = safe.replace(/.*\//, '');
    const blob = new Blob([new Uint8Array(reply.bytes, reply.offset, reply.size)], { type: reply.program === 'dotsout' ? 'image/bmp' : 'application/octet-stream' });
    const url = URL.createObjectURL(blob);
    Object.assign(result, { blob, size: reply.size, crc: reply.crc, url });

    const text = element('div');
    const picture = reply.preview;
    const facts = [kinds[reply.program]];
    if (reply.program === 'picture') facts[0] += reply.dither ? ', Floyd\u2013Steinberg dithering' : ', black below grey 128';
    if (reply.byColours) facts[0] += ', by its colours';
    if (picture) {
      const canvas = element('canvas', picture.outWidth < 96 && picture.outHeight < 96 ? 'small' : '');
      canvas.width = picture.outWidth;
      canvas.height = picture.outHeight;
      canvas.setAttribute('role', 'img');
      canvas.setAttribute('aria-label', 'Preview of ' + reply.outputName);
      canvas.getContext('2d').putImageData(
        new ImageData(new Uint8ClampedArray(picture.pixels), picture.outWidth, picture.outHeight), 0, 0);
      item.append(canvas);
      facts.push(picture.width + ' \u00d7 ' + picture.height + ' pixels');
    } else {
      item.append(element('div'));
    }
    facts.push(bytes(reply.size));
    const link = element('a', 'download', 'Download ' + safeName);
    link.href = url;
    link.download = safeName;
    // The same picture as a 1-bit PNG, made when asked for.
    const pngName = safeName.replace(/\.[^.]*$/, '') + '.png';
    const png = element('button', 'png', 'Download ' + pngName);
    png.type = 'button';
    png.addEventListener('click', async () => {
      const bytes = new Uint8Array(await result.blob.arrayBuffer());
      save(await (reply.program === 'dotsout' ? DotsPng.fromBmp(bytes) : DotsPng.fromBid(bytes)), pngName);
    });
    text.append(element('div', 'name', path + ' \u2192 ' + reply.outputName),
                element('div', 'facts', facts.join(' \u00b7 ')), link, ' ', png);
    if (reply.whiteFirst) {
      // dotsin takes index 0 as black whatever the palette says; the other
      // way is offered.
      const note = reply.byColours
        ? 'Converted by its colours: its palette puts white first, and dotsin would make its negative.'
        : 'Its palette puts white first: dotsin takes index 0 as black, whatever the palette says, so this is the picture\u2019s negative, as dotsin converts it.';
      const again = element('button', 'again', reply.byColours ? 'Convert as dotsin does' : 'Convert by its colours instead');
      again.type = 'button';
      again.addEventListener('click', () => {
        const id = nextId++;
        item.className = 'working';
        item.textContent = path + ': converting\u2026';
        pending.set(id, { item, path, file, name, started: performance.now(), replaces: result });
        waiting.push({ id, file, name, options: { byColours: !reply.byColours } });
        pump();
        update();
      });
      text.append(element('div', 'note', note), again);
    } else if (reply.note) {
      text.append(element('div', 'note', reply.note));
    }
    item.append(text);
    // Shown: stamped at the next frame, after the preview is drawn.
    requestAnimationFrame(() => { item.dataset.ms = (performance.now() - job.started).toFixed(1); });
    update();
  }

  function update() {
    const working = pending.size;
    const busy = working > 0 || listing;
    const parts = [];
    if (working) parts.push('Converting ' + working + (working === 1 ? ' file\u2026' : ' files\u2026'));
    parts.push(results.length + ' converted');
    parts.push(refused + ' refused');
    if (cancelled) parts.push(cancelled + ' cancelled');
    status.textContent = results.length + refused + cancelled + working === 0 ? 'No files yet.' : parts.join(', ') + '.';
    status.dataset.busy = busy ? 'yes' : 'no';
    zipButton.disabled = busy || results.length === 0;
    clearButton.disabled = busy || list.children.length === 0;
    cancelButton.disabled = waiting.length === 0 && !listing;
  }

  // Each result under the safe path its link has the last part of: a
  // second scan.bmp of the same folder is stored as scan (2).bmp.
  function zipEntries() {
    return results.map((result) => ({ name: result.path, blob: result.blob, size: result.size, crc: result.crc }));
  }

  function save(blob, name) {
    const link = element('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  zipButton.addEventListener('click', async () => {
    zipButton.disabled = true;
    try {
      save(await DotsZip.archive(zipEntries(), new Date()), 'dots-results.zip');
    } catch (error) {
      status.textContent = error.message;
    } finally {
      update();
    }
  });

  clearButton.addEventListener('click', () => {
    for (const result of results) URL.revokeObjectURL(result.url);
    results.length = 0;
    namer = DotsZip.names();
    refused = 0;
    cancelled = 0;
    list.textContent = '';
    update();
    $('files').focus();
  });

  for (const input of [$('files'), $('folder')]) {
    input.addEventListener('change', () => {
      take([...input.files].map((file) => ({ file, path: file.webkitRelativePath || file.name })));
      input.value = '';
    });
  }

  // Drops: files as they are, folders walked through, each folder's entries
  // in name order. Chromium hands out file system handles, which work in a
  // page opened from disk too (its entries fail there); other browsers hand
  // out entries.
  const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
  async function walkHandle(handle, path, out) {
    if (handle.kind === 'file') {
      out.push({ file: await handle.getFile().catch(() => null), path });
      return;
    }
    const children = [];
    try {
      for await (const child of handle.values()) children.push(child);
    } catch (error) {
      // What could be read is taken; the rest of the folder is not listed.
    }
    children.sort(byName);
    for (const child of children) await walkHandle(child, path + '/' + child.name, out);
  }
  function entryFile(entry) {
    return new Promise((resolve) => entry.file(resolve, () => resolve(null)));
  }
  async function walkEntry(entry, out) {
    const path = entry.fullPath.replace(/^\/+/, '');
    if (entry.isFile) {
      out.push({ file: await entryFile(entry), path });
      return;
    }
    if (!entry.isDirectory) return;
    const reader = entry.createReader();
    const children = [];
    for (;;) {
      const batch = await new Promise((resolve) => reader.readEntries(resolve, () => resolve([])));
      if (batch.length === 0) break;
      children.push(...batch);
    }
    children.sort(byName);
    for (const child of children) await walkEntry(child, out);
  }
  async function dropped(transfer) {
    // The items are readable only while the drop event lasts: each is asked
    // for its handle, entry or file before anything is awaited.
    const taken = [];
    for (const item of transfer.items) {
      if (item.kind !== 'file') continue;
      const file = item.getAsFile();
      if (item.getAsFileSystemHandle) {
        taken.push({ handle: item.getAsFileSystemHandle().catch(() => null), file });
      } else {
        taken.push({ entry: item.webkitGetAsEntry ? item.webkitGetAsEntry() : null, file });
      }
    }
    const out = [];
    for (const { handle, entry, file } of taken) {
      const found = handle ? await handle : null;
      if (found) await walkHandle(found, found.name, out);
      else if (entry && entry.isDirectory) await walkEntry(entry, out);
      else if (file) out.push({ file, path: file.name });
    }
    return out;
  }

  const zone = $('drop');
  let depth = 0;
  document.addEventListener('dragenter', (event) => {
    event.preventDefault();
    depth++;
    zone.classList.add('over');
  });
  document.addEventListener('dragleave', () => {
    if (--depth <= 0) { depth = 0; zone.classList.remove('over'); }
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    depth = 0;
    zone.classList.remove('over');
    if (event.dataTransfer) dropped(event.dataTransfer).then(take);
  });

  // Pasted pictures and files (Ctrl+V), as if chosen.
  document.addEventListener('paste', (event) => {
    const files = event.clipboardData ? [...event.clipboardData.files] : [];
    if (files.length === 0) return;
    event.preventDefault();
    take(files.map((file) => ({ file, path: file.name })));
  });

  // "Open with" of an installed page (the manifest's file_handlers, in
  // Chromium-based browsers): the files it is launched with, in the window
  // it has (launch_handler focus-existing).
  if ('launchQueue' in window) {
    window.launchQueue.setConsumer(async (launch) => {
      const files = await Promise.all(launch.files.map((handle) => handle.getFile().then(
        (file) => ({ file, path: file.name }), () => ({ file: null, path: handle.name }))));
      if (files.length > 0) take(files);
    });
  }

  // Files shared to the installed page (share_target): the service worker
  // keeps them and opens ./?shared, and they are taken as if chosen.
  if (new URLSearchParams(location.search).has('shared') && 'caches' in window) {
    history.replaceState(null, '', location.pathname);
    caches.open('dots-shared').then(async (cache) => {
      const requests = (await cache.keys()).sort((a, b) => (a.url < b.url ? -1 : a.url > b.url ? 1 : 0));
      const files = [];
      for (const request of requests) {
        const response = await cache.match(request);
        const name = decodeURIComponent(response.headers.get('X-File-Name') || 'shared');
        files.push({ file: new File([await response.blob()], name), path: name });
        await cache.delete(request);
      }
      if (files.length > 0) take(files);
    });
  }

  // A page with nothing listed may be reloaded without losing anything.
  const idle = () => pending.size === 0 && list.children.length === 0;

  // A worker that could not load its module (say the build it belongs to
  // is gone from the server and the cache): a page with nothing listed
  // reloads itself once, to the build now served; one with results says
  // so for every file.
  function failedToStart() {
    if (idle() && navigator.serviceWorker && navigator.serviceWorker.controller &&
        !sessionStorage.getItem('dots-reloaded')) {
      sessionStorage.setItem('dots-reloaded', '1');
      location.reload();
      return;
    }
    for (const id of [...pending.keys()]) show({ id, status: 1, message: noStart + ' (' + startFailure + ')' });
  }

  // The served page works offline after its first visit. When a new build
  // takes over (its service worker now controls the page), a page with
  // nothing listed reloads itself to show it; one with results keeps its
  // worker, which holds the old build's module whole, and says that a
  // reload brings the new one.
  if ('serviceWorker' in navigator && location.protocol.startsWith('http')) {
    let controlled = Boolean(navigator.serviceWorker.controller);
    navigator.serviceWorker.addEventListener('controllerchange', () => {
      if (!controlled) {
        controlled = true;  // the first visit's worker: this page is its build
        return;
      }
      if (idle()) {
        location.reload();
      } else {
        $('update').hidden = false;
      }
    });
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }
})();
