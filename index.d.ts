// Types of the tarvo-sync addon: the TarvoSync script object that a host
// creates once per process. What the host must provide around it (the data
// folder's files, the notification server) is described in docs/host.md.

/**
 * Mode of a sync folder, given when it is added:
 * 0 two-way; 1 local to cloud only (no polling, no downloads);
 * 2 cloud to local only (no local scan, no uploads); 3 upload once (the
 * folder's engine ends when nothing is left to upload, with an alert
 * "delete"); 4 two-way without the full local scan (the host's reports only).
 */
export type SyncType = 0 | 1 | 2 | 3 | 4;

/**
 * A cloud folder's record as the server sends it (passed to addASync as JSON
 * text and stored in syncFolders.fileInfo). Ids are decimal text.
 */
export interface CloudRecord {
  fileId: string;
  fileName: string;
  parentId?: string;
  /** The id chain up to the home folder, each id in slashes: "/9001/4007/1000/". */
  path?: string;
  /** 1 file, 2 folder. */
  type?: number;
  /** The caller's rights on the item (bits: 0x1 view, 0x4 create folders, 0x20 download, 0x100 delete, 0x200 rename and move, 0x400 upload, 0x800 new versions). */
  actions?: number;
  ownerId?: string;
  [field: string]: unknown;
}

/**
 * The word of an alert saying what the host should do; docs/host.md tells
 * when each comes. "" is information only.
 */
export type AlertAction =
  | 'delete'         // the folder cannot be synced any more (cloud folder gone, rights withdrawn, not creatable, upload-once done): removeASync it
  | 'syncUpReady'    // a cloud folder was created for a local one; the text is "<new id>--<name>"
  | 'offline'        // the session is down; the text gives the cause
  | 'folderMissing'  // the sync folder is missing, unreadable or another folder; nothing is deleted until it is back
  | 'conflict'       // changed on both sides: the local version was kept as a copy beside the file
  | 'notSynced'      // items out of step: a cloud item that cannot be placed here (or a folder not creatable on disk), or local changes kept in a folder gone or withdrawn in the cloud
  | 'stop'           // the cloud refuses transfers until a person acts (space used up, traffic limit)
  | 'exit'           // a fault of the disk the engine cannot get past: end the engine, start again after the fix
  | 'confirmDeletes' // a large deletion waits for the user: answer with confirmDeletes(syncId, accept)
  | '';

/** A local change the user has no right to send (GET /handleError?err=<kind>). */
export type ErrorKind = 'CANT_CREATE_FOLDER' | 'CANT_UPLOAD' | 'CANT_DELETE' | 'CANT_RENAME' | 'CANT_NEWVERSION';

// What the engine sends to the host's notification server on 127.0.0.1:uiPort,
// as GET requests whose answers it does not read: the decoded query of each.

/** GET /setSyncStatus?task=&text=&syncing=&failed= : the status of one sync folder. */
export interface SyncStatusQuery {
  /** The sync folder's id. */
  task: number;
  /** The status text (docs/host.md lists them), in the engine's language. */
  text: string;
  /** "true" while the folder synchronises. */
  syncing: boolean;
  /** Items given up (rows of failed_files). */
  failed: number;
}

/** GET /alert?text=&action=&taskId= : a message for the user. */
export interface AlertQuery {
  text: string;
  action: AlertAction;
  /** The sync folder's id, or -1 (syncUpReady, offline). */
  taskId: number;
}

/** GET /handleError?err= */
export interface HandleErrorQuery {
  err: ErrorKind;
}

export declare class TarvoSync {
  constructor();

  /**
   * Stores the configuration, reads SystemSetting.ini from dataDir, opens
   * dataDir/db.sqlite (the host created and filled it), starts the stored
   * sync folders of the account and connects the server session. Call it
   * once, before the other methods (the three file functions excepted).
   * Throws TypeError "N: Wrong arguments" when argument N (0 to 5) is not a
   * string, and "6: Wrong arguments" when argument 7 is not a boolean.
   *
   * @param account account id as decimal text; "-1" takes it from the user table
   * @param sessionId session id; "" takes it from the settings table (key "sessionId")
   * @param dataDir data folder: db.sqlite, log/, trash/, cookies.txt, cacert.pem, SystemSetting.ini
   * @param hiddenFileName name of the marker file kept in every synced folder, e.g. ".tarvo"
   * @param webHost web host for transfers, "host" or "host:port"
   * @param connectorHost host name of the Pomelo connector (TLS, port 3080)
   * @param unused not used
   * @param flag must be a boolean; not used
   * @param uiPort port of the host's notification server on 127.0.0.1
   * @param enterpriseId enterprise id; selects the sync folders of the account (0: none)
   * @param secureTransfer true: transfers over https; false: http
   * @param wholeFile true: uploads in one piece (no 16 MiB blocks), downloads compressed
   */
  initialize(account: string, sessionId: string, dataDir: string, hiddenFileName: string, webHost: string,
    connectorHost: string, unused: unknown, flag: boolean, uiPort: number, enterpriseId: number,
    secureTransfer: boolean, wholeFile: boolean): void;

  /** Wakes every running sync folder. */
  startSync(): void;

  /** Makes every folder report itself as not synchronising; threads keep running. */
  stopSync(): void;

  /**
   * Adds and starts a sync folder (the host has written its syncFolders row).
   * Throws TypeError "N: Wrong arguments" for a wrong type at index N (0 to 6).
   *
   * @param syncId the folder's id (syncFolders.id), 32-bit
   * @param local2Remote true: the cloud folder is to be created from the local folder
   * @param cloudFolderJson the cloud folder's record as JSON text (a CloudRecord)
   * @param localPath absolute path of the local folder
   * @param excludedIdsJson ids of cloud items left out, as a JSON array of decimal strings: '["12","34"]'
   * @param createTime creation time of the sync folder (syncFolders.createTime)
   * @param syncType mode of the folder
   * @param callback accepted and never called
   */
  addASync(syncId: number, local2Remote: boolean, cloudFolderJson: string, localPath: string,
    excludedIdsJson: string, createTime: number, syncType: SyncType, callback?: () => void): void;

  /** Stops the folder's engine and forgets it; its database row stays. */
  removeASync(syncId: number): void;

  /** Starts a stored folder (its syncFolders row with status 0) that is not running. */
  startASync(syncId: number): void;

  /** Stops the folder's engine (joins its threads); its database row stays. */
  stopASync(syncId: number): void;

  /** Wakes the folder's engine for a pass now. */
  resumeASync(syncId: number): void;

  /** A file or folder appeared at this absolute path (a folder with its content). */
  createAnItem(path: string): void;

  /** The file or folder at this absolute path is gone. */
  removeAnItem(path: string): void;

  /**
   * The item at oldPath is now at newPath (a rename, a move, or both). Within
   * one sync folder it stays the same cloud item; moved out of a sync folder it
   * is removed there, moved into one (from outside or from another sync folder)
   * it is new content there.
   */
  renameAnItem(oldPath: string, newPath: string): void;

  /**
   * The heartbeat: call it well within every 20 minutes, or the watchdog ends
   * the process (exit code 2000).
   * @param networkingStat the host's view of its connection: 1 connected (a beat
   *   is then not counted while the engine's own session is not authenticated);
   *   0 or anything else: counted always
   */
  touch(networkingStat: number): void;

  /** The file at this absolute path has new content. */
  newVersion(path: string): void;

  /** The settings table changed: reloads it and wakes every folder. */
  settingChanged(): void;

  /**
   * Tells the desktop shell that a path changed (no effect on this platform
   * beyond a log line). Works before initialize.
   * @param path percent-encoded path; "" refreshes every open file window
   * @param eventCode the shell's change event code
   * @param id a signed decimal 64-bit number as text, only logged
   */
  notifyExplorer1(path: string, eventCode: number, id: string): void;

  /**
   * Sets (flag not 0) or clears (flag 0) the read-only attribute of a file.
   * Works before initialize.
   */
  setFileAttrReadOnly(path: string, flag: number): void;

  /** 1 when the file is locked (held open for writing elsewhere, or missing), else 0. Works before initialize. */
  fileIsLocked(path: string): 0 | 1;

  /**
   * The user's answer to the deletions held in a folder (the alert with
   * action "confirmDeletes"). Accepted, they go ahead: items deleted on this
   * computer go to the cloud's trash, items deleted in the cloud to the data
   * folder's trash. Refused, nothing is deleted: items deleted here come back
   * from the cloud, items deleted in the cloud are uploaded again from this
   * computer. A folder that is not running, or holds nothing, is ignored
   * (a line in the engine's log).
   * @throws TypeError "0: Wrong arguments" when syncId is not a number,
   *   "1: Wrong arguments" when accept is not a boolean
   */
  confirmDeletes(syncId: number, accept: boolean): void;
}
