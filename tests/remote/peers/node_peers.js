// Interoperation of the npm `ws` client with the Control API.
//   node node_peers.js HOST PORT TOKEN
// The server must run with TOKEN and a UI sink that publishes its switches.
// Prints "ok ws"; exits non-zero on a failure.
'use strict';
const WebSocket = require('ws');

const [host, port, token] = process.argv.slice(2);
const url = host.includes(':') ? `ws://[${host}]:${port}/node` : `ws://${host}:${port}/node`;

function fail(why) {
  console.log(`FAIL ${why}`);
  process.exit(1);
}

function open() {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, { perMessageDeflate: false });
    socket.once('open', () => resolve(socket));
    socket.once('error', reject);
  });
}

function next(socket) {
  return new Promise((resolve) => socket.once('message', (data, binary) => resolve(binary ? null : data.toString())));
}

async function main() {
  setTimeout(() => fail('timed out'), 10000).unref();
  const watcher = await open();
  const writer = await open();
  watcher.send(JSON.stringify({ method: 'subscribe', path: '/keltro', msgID: 1 }));
  if (!JSON.parse(await next(watcher)).success) fail('subscribe');
  writer.send(JSON.stringify({ method: 'auth', token, msgID: 2 }));
  if ((await next(writer)) !== '{"method":"auth","msgID":2,"success":true}') fail('auth');
  await new Promise((resolve) => { writer.once('pong', (data) => (data.toString() === 'node' ? resolve() : fail('pong'))); writer.ping('node'); });
  const pushed = next(watcher);
  writer.send(JSON.stringify({ method: 'set', path: '/keltro/ui', payload: { allow_import: false, show_mixer: 1 } }));
  const reply = JSON.parse(await next(writer));
  if (reply.payload.allow_import !== false) fail(`set reply ${JSON.stringify(reply)}`);
  const update = await pushed;
  if (update !== '{"method":"update","payload":{"keltro":{"ui":{"allow_import":false}}}}') fail(`push ${update}`);
  writer.send('{"method":"get","path":"/keltro/ui/allow_import","msgID":1.50}');
  if ((await next(writer)) !== '{"method":"get","msgID":1.5,"path":"/keltro/ui/allow_import","payload":false,"success":true}') fail('get');
  await new Promise((resolve) => { watcher.once('close', resolve); watcher.close(); });
  writer.terminate();
  console.log('ok ws');
}

main().catch((error) => fail(error.message));
