// A small host written against the addon's types: it must compile with
// `tsc --noEmit`, and the calls marked @ts-expect-error must not.
import * as http from 'http';
import * as path from 'path';
import {
  TarvoSync, CloudRecord, SyncType, AlertAction, AlertQuery, ErrorKind, HandleErrorQuery, SyncStatusQuery,
} from '../..';

const dataDir = '/var/lib/example-host';
let running: TarvoSync | undefined;

// What the host does on each alert word; the switch must cover them all.
function onAlert(alert: AlertQuery): string {
  const action: AlertAction = alert.action;
  switch (action) {
    case 'delete': running?.removeASync(alert.taskId); return 'folder removed';
    case 'syncUpReady': return `created ${alert.text.split('--')[0]}`;
    case 'offline': return 'offline';
    case 'folderMissing': return 'bring the folder back';
    case 'conflict': return 'compare the copy';
    case 'notSynced': return 'these items are on this computer only';
    case 'stop': running?.stopASync(alert.taskId); return 'paused';
    case 'exit': process.exitCode = 1; return 'ending';
    case 'confirmDeletes': return 'ask the user, then answer with confirmDeletes';
    case '': return 'information';
    default: {
      const unknown: never = action;
      return unknown;
    }
  }
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url ?? '/', 'http://127.0.0.1');
  const q = url.searchParams;
  if (url.pathname === '/setSyncStatus') {
    const status: SyncStatusQuery = { task: Number(q.get('task')), text: q.get('text') ?? '',
      syncing: q.get('syncing') === 'true', failed: Number(q.get('failed')) };
    console.log(`folder ${status.task}: ${status.text} syncing=${status.syncing} failed=${status.failed}`);
  } else if (url.pathname === '/alert') {
    const alert: AlertQuery = { text: q.get('text') ?? '', action: (q.get('action') ?? '') as AlertAction,
      taskId: Number(q.get('taskId')) };
    console.log(`alert ${alert.taskId}: ${alert.text} [${onAlert(alert)}]`);
  } else if (url.pathname === '/handleError') {
    const error: HandleErrorQuery = { err: q.get('err') as ErrorKind };
    console.log(`error ${error.err}`);
  }
  res.end('ok');
});

server.listen(0, '127.0.0.1', () => {
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  const sync = new TarvoSync();
  running = sync;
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
  sync.confirmDeletes(2, false);
  sync.stopASync(2);
  sync.removeASync(2);
  sync.stopSync();

  // @ts-expect-error the account is decimal text, not a number
  sync.initialize(7000000001, 'session', dataDir, '.tarvo', 'w', 'c', 0, true, port, 0, true, false);
  // @ts-expect-error a rename needs the new path
  sync.renameAnItem(path.join(drive, 'a'));
  // @ts-expect-error sync types are 0 to 4
  sync.addASync(3, false, '{}', drive, '[]', 0, 7);
  // @ts-expect-error the answer is a boolean
  sync.confirmDeletes(2, 1);
  // @ts-expect-error fileIsLocked gives a number, not a boolean
  const asBoolean: boolean = sync.fileIsLocked(drive);
  void asBoolean;
  // @ts-expect-error no such alert word
  onAlert({ text: '', action: 'notAnAction', taskId: -1 });
  // @ts-expect-error error kinds are the five words
  const kind: ErrorKind = 'CANT_MOVE';
  void kind;
});
