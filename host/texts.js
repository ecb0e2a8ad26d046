'use strict';
// The host's own texts on the terminal, English and Chinese. The language is
// Chinese when the locale says so (or --lang zh), English otherwise.

function languageFromLocale(env = process.env) {
  const locale = env.LC_ALL || env.LC_MESSAGES || env.LANG || '';
  return /^zh/i.test(locale) ? 'zh' : 'en';
}

// 75 s -> "1m 15s", 5 s -> "5s".
function duration(ms) {
  const s = Math.floor(ms / 1000);
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, '0')}s`;
}

const EN = {
  state: { starting: 'starting', scanning: 'scanning', syncing: 'syncing', waiting: 'waiting', synced: 'synced',
    fetching: 'checking the cloud', noRoom: 'waiting for room on the disk' },
  scanned: (folders, files) => `${folders} folders, ${files} files found`,
  items: (done, total) => `${done}/${total} items`,
  changes: (n) => `${n} change${n === 1 ? '' : 's'}`,
  elapsed: (ms) => `for ${duration(ms)}`,
  failed: (n) => `${n} failed`,
  notSynced: (n) => `${n} not synced`,
  held: (n) => `${n} deletions held, waiting for your answer (tarvo-sync deletes)`,
  alert: 'Alert',
  error: 'Error',
  // What to do when the engine raises an alert with one of these action words.
  actions: {
    delete: 'The cloud folder of this sync folder is gone; remove the folder from the configuration or pick another.',
    stop: 'Synchronisation of this folder stopped; fix the cause above, then start the host again.',
    exit: 'The engine cannot go on safely; stop the host (Ctrl-C) and start it again after fixing the cause above.',
    syncUpReady: 'The cloud folder was created; the folder now syncs.',
    offline: 'Changes are kept and sent when the server is reachable again; check the network and the server address.',
    notSynced: 'These items stay unsynchronised until the cause above is fixed; the log has details.',
    folderMissing: 'Restore the sync folder (or its marker file), or remove the folder from the configuration.',
    conflict: 'What both sides wrote is kept; look at it and delete what you do not want.',
    confirmDeletes: 'Nothing of it is deleted until you answer; everything else keeps syncing.',
  },
  errors: {
    CANT_CREATE_FOLDER: 'You may not create folders here in the cloud; the new folder stays local only.',
    CANT_UPLOAD: 'You may not upload files here; the new file stays local only.',
    CANT_DELETE: 'You may not delete this item in the cloud; it comes back at the next sync.',
    CANT_RENAME: 'You may not rename or move this item in the cloud.',
    CANT_NEWVERSION: 'You may not upload a new version of this file; your change stays local only.',
  },
  deletesHow: (command) => [`In another terminal: "${command}" lists what is held,`,
    `  "${command} accept" lets the deletion go ahead, "${command} restore" brings the items back.`],
  deletesAnswered: (name, accept) => `${name}: ${accept ? 'the held deletion goes ahead' : 'the held deletion is taken back'}.`,
  // The hint of an offline alert, by its cause: only an unreachable server
  // comes back by itself.
  offlineHints: [
    [/signed in elsewhere/, 'This session was taken over by a sign-in elsewhere and does not come back by itself. ' +
      'Changes are kept: stop the host (Ctrl-C) and start it again, with a new "sessionId" if the server asks.'],
    [/not signed in/, 'The server refused the session. Changes are kept: put a new "sessionId" into the ' +
      'configuration and start the host again.'],
    [/certificate/, 'Changes are kept: give the server\'s authority as "caFile" (or fix the server\'s ' +
      'certificate) and start the host again.'],
  ],
  backOnline: 'Back online; the changes kept meanwhile are being sent.',
  stopped: 'Stopped. Unfinished transfers go on at the next start.',
  stoppedInStep: 'Stopped. Every folder was in step.',
  stoppedStarting: 'Stopped before syncing began.',
  writeSkipped: (file, reason) => `Cannot write ${file}: ${reason}. Its writes are skipped until there is room; ` +
    'syncing goes on.',
  writeBack: (file) => `${file} is written again.`,
  databaseSetAside: (db, damage, aside) => `${db} was damaged (${damage}); it is kept as ${aside} and ` +
    'built again from the configuration.',
  engineEnded: (code, log) => `The sync engine ended unexpectedly (exit code ${code}). Its log: ${log}`,
  engineNoRoom: (code, folders) => `The sync engine stopped: the disk is full${folders.length ? ` (${folders.join(', ')})` : ''} ` +
    `(exit code ${code}). Make room; syncing starts again by itself then, nothing is lost.`,
  engineRoomAgain: 'There is room on the disk again; the sync engine starts again.',
};

const ZH = {
  state: { starting: '启动中', scanning: '扫描中', syncing: '同步中', waiting: '等待同步', synced: '已同步',
    fetching: '正在检查云端', noRoom: '等待磁盘空间' },
  scanned: (folders, files) => `已找到 ${folders} 个文件夹, ${files} 个文件`,
  items: (done, total) => `${done}/${total} 项`,
  changes: (n) => `${n} 项更改`,
  elapsed: (ms) => `已用 ${duration(ms)}`,
  failed: (n) => `${n} 项失败`,
  notSynced: (n) => `${n} 项未同步`,
  held: (n) => `${n} 项删除已暂缓, 等待您的答复 (tarvo-sync deletes)`,
  alert: '提醒',
  error: '错误',
  actions: {
    delete: '此同步目录的云端目录已不存在; 请从配置中删除该目录或另选一个。',
    stop: '此目录的同步已停止; 请排除上述原因后重新启动。',
    exit: '同步引擎无法安全地继续; 请停止程序 (Ctrl-C), 排除上述原因后重新启动。',
    syncUpReady: '云端目录已建立, 该目录开始同步。',
    offline: '更改已保留, 服务器恢复后会发送; 请检查网络和服务器地址。',
    notSynced: '排除上述原因之前这些项目不会同步; 详情见日志。',
    folderMissing: '请恢复同步目录 (或其标记文件), 或从配置中删除该目录。',
    conflict: '两边写入的内容都已保留; 请查看后删除不需要的部分。',
    confirmDeletes: '在您答复之前不会删除其中任何项目; 其他更改照常同步。',
  },
  errors: {
    CANT_CREATE_FOLDER: '您没有在云端此处新建目录的权限; 新目录只保留在本地。',
    CANT_UPLOAD: '您没有在此处上传文件的权限; 新文件只保留在本地。',
    CANT_DELETE: '您没有在云端删除此项目的权限; 下次同步时它会恢复。',
    CANT_RENAME: '您没有在云端重命名或移动此项目的权限。',
    CANT_NEWVERSION: '您没有上传此文件新版本的权限; 您的更改只保留在本地。',
  },
  deletesHow: (command) => [`在另一个终端中: "${command}" 列出暂缓的删除,`,
    `  "${command} accept" 执行删除, "${command} restore" 恢复这些项目。`],
  deletesAnswered: (name, accept) => `${name}: ${accept ? '暂缓的删除将执行' : '暂缓的删除已撤销'}。`,
  offlineHints: [
    [/别处登录/, '此会话已被别处的登录取代, 不会自动恢复。更改已保留: 请停止程序 (Ctrl-C) 后重新启动, ' +
      '如服务器要求请使用新的 "sessionId"。'],
    [/未登录/, '服务器拒绝了此会话。更改已保留: 请在配置中填入新的 "sessionId" 后重新启动。'],
    [/证书/, '更改已保留: 请以 "caFile" 指定服务器的证书颁发机构 (或修正服务器证书) 后重新启动。'],
  ],
  backOnline: '已恢复在线; 期间保留的更改正在发送。',
  stopped: '已停止。未完成的传输将在下次启动时继续。',
  stoppedInStep: '已停止。所有目录均已同步。',
  stoppedStarting: '已在同步开始前停止。',
  writeSkipped: (file, reason) => `无法写入 ${file}: ${reason}。在有空间之前跳过对它的写入; 同步继续进行。`,
  writeBack: (file) => `${file} 已恢复写入。`,
  databaseSetAside: (db, damage, aside) => `${db} 已损坏 (${damage}); 已保留为 ${aside}, 并按配置重新建立。`,
  engineEnded: (code, log) => `同步引擎意外结束 (退出码 ${code})。日志: ${log}`,
  engineNoRoom: (code, folders) => `同步引擎已停止: 磁盘已满${folders.length ? ` (${folders.join(', ')})` : ''} ` +
    `(退出码 ${code})。请腾出空间; 之后同步会自动重新开始, 不会丢失任何内容。`,
  engineRoomAgain: '磁盘已有空间; 同步引擎重新启动。',
};

function text(lang) {
  return lang === 'zh' ? ZH : EN;
}

module.exports = { text, languageFromLocale };
