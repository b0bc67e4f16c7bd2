'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const SANS = ['DNS:localhost', 'DNS:*.kodo.localhost', 'DNS:*.z0.kodo.localhost', 'DNS:*.z1.kodo.localhost', 'IP:127.0.0.1'];

// A throw-away self-signed certificate for this run, made with the openssl command line.
function makeCertificate(dir) {
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '30', '-subj', '/CN=kodo-emulator',
    '-addext', `subjectAltName=${SANS.join(',')}`,
    '-addext', 'basicConstraints=critical,CA:FALSE',
    '-addext', 'keyUsage=critical,digitalSignature',
    '-addext', 'extendedKeyUsage=serverAuth',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  return { keyPath: key, certPath: cert, key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

module.exports = { makeCertificate };
