'use strict';

const TYPES = {
  txt: 'text/plain', md: 'text/markdown', json: 'application/json', js: 'application/javascript',
  css: 'text/css', html: 'text/html', htm: 'text/html', log: 'text/plain', csv: 'text/csv',
  xml: 'application/xml', png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif',
  webp: 'image/webp', svg: 'image/svg+xml', pdf: 'application/pdf', zip: 'application/zip',
  mp4: 'video/mp4', mp3: 'audio/mpeg', bin: 'application/octet-stream',
};

// The service detects the type from the key when the uploader gives none.
function mimeFor(key, given) {
  if (given && given !== 'application/octet-stream') return given;
  const m = /\.([A-Za-z0-9]+)$/.exec(key);
  return (m && TYPES[m[1].toLowerCase()]) || 'application/octet-stream';
}

module.exports = { mimeFor };
