'use strict';
// Checks before the engine starts, so that a wrong address, an untrusted
// certificate or a refused session is a clear message and an exit code
// instead of an engine that retries forever: a TLS connection to the
// connector, then one request to the web host with the session cookie.
const fs = require('fs');
const http = require('http');
const https = require('https');
const tls = require('tls');
const { UserError, EXIT } = require('./config');

const CONNECTOR_PORT = 3080;
const TIMEOUT_MS = 10000;

const CERT_ERRORS = new Set(['UNABLE_TO_VERIFY_LEAF_SIGNATURE', 'SELF_SIGNED_CERT_IN_CHAIN',
  'DEPTH_ZERO_SELF_SIGNED_CERT', 'UNABLE_TO_GET_ISSUER_CERT_LOCALLY', 'UNABLE_TO_GET_ISSUER_CERT',
  'CERT_HAS_EXPIRED', 'CERT_NOT_YET_VALID', 'ERR_TLS_CERT_ALTNAME_INVALID', 'CERT_UNTRUSTED', 'CERT_REJECTED']);

function trustedAuthorities(caFile) {
  const list = [...tls.rootCertificates];
  if (caFile) list.push(fs.readFileSync(caFile, 'utf8'));
  return list;
}

function explain(err, what, where, caFile) {
  const code = err.code || '';
  if (CERT_ERRORS.has(code)) {
    return new UserError(`the certificate of ${what} ${where} is not trusted (${code}).\n` +
      (caFile ? `  The authority in ${caFile} did not sign it: check "caFile".`
        : '  If the server uses its own authority, name its PEM file in "caFile".'), EXIT.CERTIFICATE);
  }
  return new UserError(`cannot reach ${what} at ${where}: ${err.message}.\n` +
    '  Check the host name and port in the configuration and that the server runs.', EXIT.UNREACHABLE);
}

function splitHost(hostPort, defaultPort) {
  const m = /^(.*?)(?::(\d+))?$/.exec(hostPort);
  return { host: m[1], port: m[2] ? Number(m[2]) : defaultPort };
}

function checkConnector(config, ca) {
  const where = `${config.connectorHost}:${CONNECTOR_PORT}`;
  return new Promise((resolve, reject) => {
    const socket = tls.connect({ host: config.connectorHost, port: CONNECTOR_PORT, ca,
      servername: /^[\d.]+$/.test(config.connectorHost) ? undefined : config.connectorHost });
    socket.setTimeout(TIMEOUT_MS, () => socket.destroy(Object.assign(new Error('no answer in 10 s'), { code: 'ETIMEDOUT' })));
    socket.once('secureConnect', () => {
      socket.end();
      resolve();
    });
    socket.once('error', (err) => reject(explain(err, 'the connector', where, config.caFile)));
  });
}

function checkSession(config, ca) {
  const { host, port } = splitHost(config.webHost, config.secure ? 443 : 80);
  const fileId = config.folders[0].cloudFolder.fileId;
  const where = config.webHost;
  return new Promise((resolve, reject) => {
    const req = (config.secure ? https : http).get({
      host, port, ca, path: `/netdrive/getOriginFileUrl.do?fileId=${encodeURIComponent(fileId)}&version=0`,
      headers: { Cookie: `sid=${config.sessionId}` }, timeout: TIMEOUT_MS,
    }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => {
        let answer = null;
        try {
          answer = JSON.parse(body);
        } catch { /* a server that answers otherwise is judged by the engine */ }
        if (answer && answer.success === false && answer.code === 401) {
          reject(new UserError(`the server refused the session (web host ${where}).\n` +
            '  Log in again and put the new session id in "sessionId"; check "account" too.', EXIT.SESSION));
        } else {
          resolve();
        }
      });
    });
    req.on('timeout', () => req.destroy(Object.assign(new Error('no answer in 10 s'), { code: 'ETIMEDOUT' })));
    req.on('error', (err) => reject(explain(err, 'the web host', where, config.caFile)));
  });
}

async function preflight(config) {
  let ca;
  try {
    ca = trustedAuthorities(config.caFile);
  } catch (err) {
    throw new UserError(`cannot read "caFile" ${config.caFile}: ${err.message}`, EXIT.CONFIG);
  }
  await checkConnector(config, ca);
  await checkSession(config, ca);
}

module.exports = { preflight, splitHost };
