// The naming rule of the page's results (web/page/zip.js), on its own:
// every path it gives must extract inside the folder it is extracted to,
// on Linux, macOS and Windows alike, and no two results may get one name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';

const source = fs.readFileSync(new URL('../page/zip.js', import.meta.url), 'utf8');
const context = {};
vm.runInNewContext(source + '\nthis.DotsZip = DotsZip;', context);
const { DotsZip } = context;

test('unsafe paths become safe relative ones', () => {
  const table = [
    // path as a browser hands it over          safe path
    ['scan.bmp', 'scan.bmp'],
    ['pics/deeper/c.bmp', 'pics/deeper/c.bmp'],
    ['top/../../../../tmp/x.bid', 'top/tmp/x.bid'],
    ['top/..\\..\\..\\..\\tmp\\x.bid', 'top/tmp/x.bid'],
    ['/etc/passwd.bmp', 'etc/passwd.bmp'],
    ['\\\\server\\share\\a.bmp', 'server/share/a.bmp'],
    ['C:\\Windows\\a.bmp', 'C_/Windows/a.bmp'],
    ['a//./b/./c.bmp', 'a/b/c.bmp'],
    ['..', '_'],
    ['a:b?c*.bmp', 'a_b_c_.bmp'],
    ['"q"<l>|p.bid', '_q__l__p.bid'],
    ['tab\there.bmp', 'tab_here.bmp'],
    ['nul\u0000l\u007f\u009b.bmp', 'nul_l__.bmp'],
    ['\u202egpj.bmp', '_gpj.bmp'],
    ['CON.bmp', '_CON.bmp'],
    ['con', '_con'],
    ['Aux.tar.bid', '_Aux.tar.bid'],
    ['com1.bmp', '_com1.bmp'],
    ['LPT\u00b9.bid', '_LPT\u00b9.bid'],
    ['nul .bmp', '_nul .bmp'],
    ['console.bmp', 'console.bmp'],
    ['com10.bmp', 'com10.bmp'],
    ['prn/x.bmp', '_prn/x.bmp'],
    ['name.bmp.', 'name.bmp_'],
    ['folder. /x.bmp', 'folder__/x.bmp'],
    ['.hidden.bmp', '_.hidden.bmp'],
    ['a/.b/.bid', 'a/_.b/_.bid'],
    ['\u00fcn\u00efcode.bmp', '\u00fcn\u00efcode.bmp'],
    ['\ud83d\udc68\u200d\ud83d\udc69.bmp', '\ud83d\udc68\u200d\ud83d\udc69.bmp'],
  ];
  const got = table.map(([path]) => [path, DotsZip.safePath(path)]);
  assert.deepEqual(got, table);
});

test('taken names are numbered, in any case, folders and files apart', () => {
  const table = [
    // paths in the order the results arrive       the names they get
    [['scan.bmp', 'scan.bmp', 'SCAN.bmp'], ['scan.bmp', 'scan (2).bmp', 'SCAN (3).bmp']],
    // A folder that differs in case only is the same folder.
    [['a/x.bid', 'A/x.bid', 'A/y.bid'], ['a/x.bid', 'a/x (2).bid', 'a/y.bid']],
    [['noext', 'NoExt'], ['noext', 'NoExt (2)']],
    [['a.tar.bid', 'a.tar.bid'], ['a.tar.bid', 'a.tar (2).bid']],
    [['x.bmp', 'x.bmp/y.bmp', 'x.bmp/z.bmp'], ['x.bmp', 'x (2).bmp/y.bmp', 'x (2).bmp/z.bmp']],
    [['d/e.bmp', 'd'], ['d/e.bmp', 'd (2)']],
    // A file and a folder whose names differ in case only collide too.
    [['d/e.bmp', 'D'], ['d/e.bmp', 'D (2)']],
    [['D/e.bmp', 'd'], ['D/e.bmp', 'd (2)']],
    [['x.bmp', 'X.BMP/y.bmp'], ['x.bmp', 'X (2).BMP/y.bmp']],
    [['caf\u00e9.bmp', 'cafe\u0301.bmp'], ['caf\u00e9.bmp', 'cafe\u0301 (2).bmp']],
    [['../a.bmp', 'a.bmp', 'a:b.bmp', 'a_b.bmp'], ['a.bmp', 'a (2).bmp', 'a_b.bmp', 'a_b (2).bmp']],
  ];
  for (const [paths, names] of table) {
    const namer = DotsZip.names();
    assert.deepEqual(paths.map((path) => namer.take(path)), names, paths.join(', '));
  }
});
