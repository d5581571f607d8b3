// Appended to the module (--post-js): how a file grows in the module's
// in-memory file system (MEMFS) as the program writes its output block by
// block. MEMFS itself grows a file by an eighth at a time once it holds
// 1 MiB, so a 12.5 MB output was allocated and copied some twenty times
// over. Here a growing file gets room at once for as much as the largest
// file beside it holds, and a sixty-fourth more: the page and
// web/node_convert.mjs convert each file in a folder of its own, so that is
// the input, and an output is never much larger than its input but for
// the narrowest pictures. Beyond that room it doubles.
MEMFS.expandFileStorage = function (node, newCapacity) {
  var prevCapacity = node.contents ? node.contents.length : 0;
  if (prevCapacity >= newCapacity) return;
  var neighbour = 0;
  var siblings = node.parent && node.parent.contents ? node.parent.contents : {};
  for (var name in siblings) {
    if (siblings[name] !== node && siblings[name].usedBytes > neighbour) neighbour = siblings[name].usedBytes;
  }
  var room = neighbour + Math.floor(neighbour / 64) + 4096;
  newCapacity = Math.max(newCapacity, prevCapacity * 2, 256, newCapacity <= room ? room : 0);
  var oldContents = node.contents;
  node.contents = new Uint8Array(newCapacity);
  if (node.usedBytes > 0) node.contents.set(oldContents.subarray(0, node.usedBytes), 0);
};
