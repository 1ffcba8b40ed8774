// A WebSocket peer that is not the server's own (the npm package "ws"), for the end-to-end tests of the
// command protocol over a WebSocket. Run as
//     node peer.mjs CASE URL [OPTION=VALUE...]
// with URL ws://HOST:PORT/ZAFP or wss://...; options: origin=ORIGIN (the upgrade's Origin), ca=FILE (the
// certificate to trust for wss:), out=FILE (where a case writes what it received). Each case prints one
// JSON object on standard output and exits 0 once it could say what happened; the test judges it.
import fs from 'node:fs';
import net from 'node:net';
import WebSocket from 'ws';

const [caseName, url, ...rest] = process.argv.slice(2);
const options = Object.fromEntries(rest.map((word) => [word.slice(0, word.indexOf('=')), word.slice(word.indexOf('=') + 1)]));

function report(result) {
    process.stdout.write(JSON.stringify(result) + '\n');
    process.exit(0);
}
setTimeout(() => report({ timeout: true }), 60000).unref();

function open() {
    const settings = {};
    if (options.origin) settings.origin = options.origin;
    if (options.ca) settings.ca = fs.readFileSync(options.ca);
    return new WebSocket(url, settings);
}

// Reads the server's byte stream as lines; a "701 sector" line is followed by 2048 raw bytes.
class Replies {
    constructor() {
        this.pending = Buffer.alloc(0);
        this.lines = [];
        this.sectors = [];
        this.waiters = [];
        this.finals = [];
    }
    push(bytes) {
        this.pending = Buffer.concat([this.pending, bytes]);
        for (;;) {
            const end = this.pending.indexOf(10);
            if (end < 0) break;
            const line = this.pending.subarray(0, end).toString('latin1');
            if (line.startsWith('701 sector ') && this.pending.length < end + 1 + 2048) break;
            this.pending = this.pending.subarray(end + 1);
            this.lines.push(line);
            if (line.startsWith('701 sector ')) {
                this.sectors.push(Buffer.from(this.pending.subarray(0, 2048)));
                this.pending = this.pending.subarray(2048);
            }
            if (/^(OK|ERR)\b/.test(line)) {
                if (this.waiters.length > 0) this.waiters.shift()(line);
                else this.finals.push(line);
            }
        }
    }
    // The next final reply ("OK ..." or "ERR ...").
    next() {
        if (this.finals.length > 0) return Promise.resolve(this.finals.shift());
        return new Promise((resolve) => this.waiters.push(resolve));
    }
}

// The same session over either transport: greeting, login, newSession, putFile, createImage.
async function session(send, replies, content) {
    const transcript = [];
    const say = async (line, extra) => {
        send(Buffer.concat([Buffer.from(line + '\n'), extra ?? Buffer.alloc(0)]));
        transcript.push(await replies.next());
    };
    transcript.push(await replies.next());
    await say('setProtocol 4');
    await say('login alice secret');
    await say('newSession disc');
    await say('setVolumeID WSIMAGE');
    await say(`putFile docs/z.txt ${content.length} 644 1700000000`, content);
    await say('createImage');
    return transcript;
}

const cases = {
    // A raw frame written behind the library's back on the upgraded connection; the library reads
    // the server's answer (its close frame) as any peer would.
    async raw() {
        const ws = open();
        ws.on('open', () => ws._socket.write(Buffer.from(options.bytes, 'hex')));
        ws.on('close', (code, reason) => report({ code, reason: reason.toString() }));
        ws.on('error', () => {});
    },
    async ping() {
        const ws = open();
        ws.on('open', () => ws.ping(Buffer.from('are you there')));
        ws.on('pong', (data) => {
            ws.close(1000);
            ws.once('close', (code) => report({ pong: data.toString(), code }));
        });
    },
    async close() {
        const ws = open();
        ws.on('open', () => ws.close(4000, 'done here'));
        ws.on('close', (code, reason) => report({ code, reason: reason.toString() }));
    },
    // One command line spread over three fragments of a message, a ping among them, then a frame of
    // two lines: every byte in order, whatever the frames.
    async fragments() {
        const ws = open();
        const replies = new Replies();
        ws.on('message', (data) => replies.push(data));
        ws.on('open', async () => {
            await replies.next();
            ws.send(Buffer.from('no'), { binary: true, fin: false });
            ws.ping();
            ws.send(Buffer.from('o'), { binary: true, fin: false });
            ws.send(Buffer.from('p\n'), { binary: true, fin: true });
            const first = await replies.next();
            ws.send(Buffer.from('noop\nNOOP\n'), { binary: true });
            const second = await replies.next();
            const third = await replies.next();
            ws.close(1000);
            ws.once('close', () => report({ replies: [first, second, third], lines: replies.lines }));
        });
    },
    // Only pings after the greeting: they are no commands, so the idle cut comes all the same.
    async idle() {
        const ws = open();
        let timer;
        ws.on('open', () => {
            timer = setInterval(() => ws.ping(), 300);
        });
        ws.on('close', (code) => {
            clearInterval(timer);
            report({ code });
        });
    },
    async text() {
        const ws = open();
        ws.on('open', () => ws.send('noop\n'));
        ws.on('close', (code, reason) => report({ code, reason: reason.toString() }));
    },
    // Whether the upgrade is taken: the greeting's last line, or the HTTP status of the refusal.
    async upgrade() {
        const ws = open();
        const replies = new Replies();
        ws.on('message', (data) => replies.push(data));
        ws.on('open', async () => report({ opened: true, greeting: await replies.next() }));
        ws.on('unexpected-response', (request, response) => report({ opened: false, status: response.statusCode }));
        ws.on('error', (error) => report({ opened: false, error: String(error) }));
    },
    async session() {
        const content = Buffer.alloc(5000, 'z');
        const ws = open();
        const overWebSocket = new Replies();
        ws.on('message', (data) => overWebSocket.push(data));
        await new Promise((resolve) => ws.on('open', resolve));
        const wsTranscript = await session((bytes) => ws.send(bytes), overWebSocket, content);
        // The account's session stays open until the server has ended the connection.
        const closed = new Promise((resolve) => ws.on('close', resolve));
        ws.close(1000);
        await closed;

        const port = new URL(url).port;
        const plain = net.connect(Number(port), '127.0.0.1');
        const overTCP = new Replies();
        plain.on('data', (data) => overTCP.push(data));
        await new Promise((resolve) => plain.on('connect', resolve));
        plain.write('ZAFP\n');
        const plainTranscript = await session((bytes) => plain.write(bytes), overTCP, content);
        plain.end();
        fs.writeFileSync(options.out + '.ws.iso', Buffer.concat(overWebSocket.sectors));
        fs.writeFileSync(options.out + '.plain.iso', Buffer.concat(overTCP.sectors));
        report({
            ws: wsTranscript,
            plain: plainTranscript,
            wsLines: overWebSocket.lines.length,
            plainLines: overTCP.lines.length,
            wsSectors: overWebSocket.sectors.length,
            plainSectors: overTCP.sectors.length,
        });
    },
};

if (!cases[caseName]) {
    process.stderr.write(`unknown case ${caseName}\n`);
    process.exit(2);
}
cases[caseName]();
