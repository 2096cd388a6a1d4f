// Discovers ONVIF devices with the npm `onvif` client and reads each one's device information
// and network interfaces. Prints one JSON object: {"devices": [{"address", "port",
// "manufacturer", "model", "mac", "ipv4", "error"}...]}, sorted by address.
//
//   node discover.js [TIMEOUT_MS]
'use strict';
const onvif = require('onvif');

const timeout = Number(process.argv[2] || 3000);

function call(cam, method) {
  return new Promise((resolve, reject) => {
    cam[method]((err, result) => (err ? reject(err) : resolve(result)));
  });
}

// The first interface's MAC and manual IPv4 address, whatever shape the client gives it.
function firstInterface(interfaces) {
  const list = Array.isArray(interfaces) ? interfaces : [interfaces];
  const first = list[0] || {};
  const info = first.info || {};
  const manual = (((first.IPv4 || {}).config || {}).manual) || {};
  const entry = Array.isArray(manual) ? manual[0] || {} : manual;
  return { mac: info.hwAddress || '', ipv4: entry.address || '' };
}

async function read(cam) {
  const device = { address: cam.hostname, port: Number(cam.port) };
  try {
    await new Promise((resolve, reject) => cam.connect((err) => (err ? reject(err) : resolve())));
    const information = await call(cam, 'getDeviceInformation');
    device.manufacturer = information.manufacturer;
    device.model = information.model;
    Object.assign(device, firstInterface(await call(cam, 'getNetworkInterfaces')));
  } catch (err) {
    device.error = String(err && err.message ? err.message : err);
  }
  return device;
}

onvif.Discovery.on('error', (err) => process.stderr.write('discovery error: ' + err + '\n'));
onvif.Discovery.probe({ timeout }, async (err, cams) => {
  if (err) process.stderr.write('probe: ' + err + '\n');
  const devices = await Promise.all((cams || []).map(read));
  devices.sort((a, b) => (a.address < b.address ? -1 : a.address > b.address ? 1 : 0));
  process.stdout.write(JSON.stringify({ devices }) + '\n');
  process.exit(0);
});
