'use strict';
// A test certificate authority and a server certificate per host address, made
// once per data folder with the openssl command. Clients verify the server's
// chain and address against the authority's certificate.

const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

const EC_KEY = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

// Returns { caFile, certFile, keyFile }; creates what is missing.
function ensureCertificates(dataDir, host) {
  const dir = path.join(dataDir, 'tls');
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const caFile = path.join(dir, 'ca.pem');
  const caKey = path.join(dir, 'ca-key.pem');
  if (!fs.existsSync(caFile) || !fs.existsSync(caKey)) {
    openssl(
      ['req', '-x509', ...EC_KEY, '-keyout', caKey, '-out', caFile, '-days', '3650',
        '-subj', '/CN=Tarvo Emulator Test CA',
        '-addext', 'basicConstraints=critical,CA:TRUE',
        '-addext', 'keyUsage=critical,keyCertSign,cRLSign'],
      dir,
    );
    fs.chmodSync(caKey, 0o600);
  }
  const certFile = path.join(dir, `server-${host}.pem`);
  const keyFile = path.join(dir, `server-${host}-key.pem`);
  if (!fs.existsSync(certFile) || !fs.existsSync(keyFile)) {
    const csr = path.join(dir, `server-${host}.csr`);
    const ext = path.join(dir, `server-${host}.ext`);
    openssl(['req', '-new', ...EC_KEY, '-keyout', keyFile, '-out', csr, '-subj', `/CN=${host}`], dir);
    fs.chmodSync(keyFile, 0o600);
    fs.writeFileSync(
      ext,
      [
        `subjectAltName=IP:${host},DNS:localhost`,
        'basicConstraints=CA:FALSE',
        'keyUsage=critical,digitalSignature,keyEncipherment',
        'extendedKeyUsage=serverAuth',
        '',
      ].join('\n'),
    );
    openssl(
      ['x509', '-req', '-in', csr, '-CA', caFile, '-CAkey', caKey, '-out', certFile, '-days', '3650',
        '-set_serial', '0x' + crypto.randomBytes(8).toString('hex'), '-extfile', ext],
      dir,
    );
    fs.rmSync(csr, { force: true });
    fs.rmSync(ext, { force: true });
  }
  return { caFile, certFile, keyFile };
}

module.exports = { ensureCertificates };
