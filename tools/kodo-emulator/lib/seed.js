'use strict';
function seedDemo(store) {
  store.addAccount('tarnwick-demo-ak', 'tarnwick-demo-sk-local-emulator-only');
  store.addBucket({ ak: 'tarnwick-demo-ak', name: 'demo-public', private: false, region: 'z0' });
  store.addBucket({ ak: 'tarnwick-demo-ak', name: 'demo-private', private: true, region: 'z1' });
  return [...store.accounts.values()];
}
module.exports = { seedDemo };
