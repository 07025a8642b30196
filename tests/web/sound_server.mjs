// A private PulseAudio server with one null sink, for browsers that play only to a real sound
// server. It lives in a temporary directory of its own (runtime dir, socket, state, home), so
// it never meets the system's server or the user's configuration; stop() ends it and removes
// the directory.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const startTimeoutMs = 15000;

function run(command, args, env) {
  return new Promise((resolve) => {
    execFile(command, args, { env, timeout: 5000 },
             (error, stdout) => resolve(error ? null : stdout));
  });
}

export async function startSoundServer() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lilypads-pulse-'));
  const runtime = path.join(dir, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const socket = path.join(runtime, 'native');
  // What a client needs to find this server and no other.
  const clientEnv = {
    PULSE_SERVER: `unix:${socket}`, PULSE_RUNTIME_PATH: runtime,
    PULSE_STATE_PATH: path.join(dir, 'state'), PULSE_COOKIE: path.join(dir, 'cookie'),
  };
  const env = { ...process.env, ...clientEnv, HOME: dir, XDG_RUNTIME_DIR: runtime };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const serverEnv = { ...env };
  delete serverEnv.PULSE_SERVER;
  const log = fs.openSync(path.join(dir, 'pulseaudio.log'), 'w');
  const server = spawn('pulseaudio', [
    '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=false', '--system=false',
    '--log-target=stderr', '--disallow-module-loading=false',
    '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    '-L', 'module-null-sink sink_name=lilypads rate=48000',
    '-L', 'module-always-sink',
  ], { env: serverEnv, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  let exited = false;
  const gone = new Promise((resolve) => server.on('exit', () => {
    exited = true;
    resolve();
  }));
  // A test that dies before it stops the server leaves neither it nor its directory behind.
  const onExit = () => {
    if (!exited) server.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
  };
  process.on('exit', onExit);
  const stop = async () => {
    process.off('exit', onExit);
    if (!exited) {
      server.kill('SIGTERM');
      const timer = setTimeout(() => server.kill('SIGKILL'), 5000);
      await gone;
      clearTimeout(timer);
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
  const giveUp = Date.now() + startTimeoutMs;
  while (!exited && Date.now() < giveUp) {
    if ((await run('pactl', ['info'], env)) !== null) return { env, clientEnv, dir, stop };
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const reason = fs.readFileSync(path.join(dir, 'pulseaudio.log'), 'utf8').trim().split('\n').pop();
  await stop();
  throw new Error(`the private sound server did not start: ${reason}`);
}
