// Reads, and optionally sets, one ONVIF device's first network interface with the npm `onvif`
// client, with credentials from TELVIO_ONVIF_USER and TELVIO_ONVIF_PASSWORD (never an
// argument). Prints one JSON object: {"token", "mac", "ipv4", "prefix", "rebootNeeded",
// "error"}: after a set, what the device answered to it; else its interface.
//
//   node network.js HOST PORT [NEW_IP PREFIX_LENGTH]
'use strict';
const onvif = require('onvif');

const [hostname, port, newIp, prefix] = process.argv.slice(2);

function call(cam, method, ...args) {
  return new Promise((resolve, reject) => {
    cam[method](...args, (err, result) => (err ? reject(err) : resolve(result)));
  });
}

function describe(interfaces) {
  const list = Array.isArray(interfaces) ? interfaces : [interfaces];
  const first = list[0] || {};
  const manual = (((first.IPv4 || {}).config || {}).manual) || {};
  const entry = Array.isArray(manual) ? manual[0] || {} : manual;
  return {
    token: (first.$ || {}).token || '',
    mac: (first.info || {}).hwAddress || '',
    ipv4: entry.address || '',
    prefix: Number(entry.prefixLength || 0),
  };
}

async function main() {
  const result = {};
  try {
    const cam = new onvif.Cam({
      hostname, port: Number(port), autoconnect: false,
      username: process.env.TELVIO_ONVIF_USER, password: process.env.TELVIO_ONVIF_PASSWORD,
    });
    await call(cam, 'connect');
    Object.assign(result, describe(await call(cam, 'getNetworkInterfaces')));
    if (newIp) {
      const answer = await call(cam, 'setNetworkInterfaces', {
        interfaceToken: result.token,
        networkInterface: {
          enabled: true,
          IPv4: { enabled: true, DHCP: false, manual: { address: newIp, prefixLength: Number(prefix) } },
        },
      });
      result.rebootNeeded = Boolean(answer && answer.rebootNeeded);
    }
  } catch (err) {
    result.error = String(err && err.message ? err.message : err);
  }
  process.stdout.write(JSON.stringify(result) + '\n');
  process.exit(0);
}

main();
