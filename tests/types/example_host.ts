// A small host written against the addon's types: it must compile with
// `tsc --noEmit`, and the calls marked @ts-expect-error must not.
import * as http from 'http';
import * as path from 'path';
import { TarvoSync, CloudRecord, SyncType } from '../..';

const dataDir = '/var/lib/example-host';
const server = http.createServer((req, res) => {
  const url = new URL(req.url ?? '/', 'http://127.0.0.1');
  const q = url.searchParams;
  if (url.pathname === '/setSyncStatus') {
    const failed: number = Number(q.get('failed'));
    console.log(`folder ${q.get('task')}: ${q.get('text')} syncing=${q.get('syncing') === 'true'} failed=${failed}`);
  } else if (url.pathname === '/alert') {
    console.log(`alert ${q.get('taskId')}: ${q.get('text')} [${q.get('action')}]`);
  } else if (url.pathname === '/handleError') {
    console.log(`error ${q.get('err')}`);
  }
  res.end('ok');
});

server.listen(0, '127.0.0.1', () => {
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  const sync = new TarvoSync();
  sync.initialize('7000000001', 'session', dataDir, '.tarvo', 'drive.example:443', 'drive.example',
    0, true, port, 0, true, false);
  const home: CloudRecord = { fileId: '5000000001', fileName: 'Drive', type: 2, actions: 0xfff };
  const mode: SyncType = 0;
  sync.addASync(2, false, JSON.stringify(home), '/home/me/Drive', '[]', Date.now(), mode);
  sync.startSync();
  setInterval(() => sync.touch(1), 60 * 1000);

  const drive = '/home/me/Drive';
  sync.createAnItem(path.join(drive, 'new.txt'));
  sync.newVersion(path.join(drive, 'new.txt'));
  sync.renameAnItem(path.join(drive, 'new.txt'), path.join(drive, 'Docs', 'new.txt'));
  sync.removeAnItem(path.join(drive, 'Docs'));
  sync.resumeASync(2);
  sync.settingChanged();
  const locked: 0 | 1 = sync.fileIsLocked(path.join(drive, 'a.docx'));
  if (locked === 0) sync.setFileAttrReadOnly(path.join(drive, 'a.docx'), 1);
  sync.notifyExplorer1('', 0, '0');
  sync.stopASync(2);
  sync.removeASync(2);
  sync.stopSync();

  // @ts-expect-error the account is decimal text, not a number
  sync.initialize(7000000001, 'session', dataDir, '.tarvo', 'w', 'c', 0, true, port, 0, true, false);
  // @ts-expect-error a rename needs the new path
  sync.renameAnItem(path.join(drive, 'a'));
  // @ts-expect-error sync types are 0 to 4
  sync.addASync(3, false, '{}', drive, '[]', 0, 7);
  // @ts-expect-error fileIsLocked gives a number, not a boolean
  const asBoolean: boolean = sync.fileIsLocked(drive);
  void asBoolean;
});
