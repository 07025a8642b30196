#!/usr/bin/env python3
"""Serves a built site on localhost as a static host with precompressed files does.

A file with a .br or .gz copy beside it goes out as that copy to a browser that accepts the
encoding (brotli first), with Content-Encoding and Vary: Accept-Encoding. Every answer carries an
ETag and asks the browser to check back before it uses its copy again (Cache-Control: no-cache),
since the site's file names stay the same from one version to the next; a check costs a small
304 answer. The ETag alone decides it, and it is drawn from the bytes sent, so a file rewritten
to the same length within the same moment is never taken for the old one (no Last-Modified, whose
whole seconds would let it pass). The service worker keeps the copy that plays offline.

Only files inside DIR are served: no path leads out of it, and neither does a symbolic link in it
(one that leads out is refused as missing; one to another file of the site is followed).

Usage: site_server.py DIR [--port N] [--bind ADDRESS] [--quiet]
Port 0 picks a free port. The first line on standard output is the address it serves at.
"""
import argparse
import hashlib
import http.server
import os
import sys
import urllib.parse

CONTENT_TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.json': 'application/json',
    '.webmanifest': 'application/manifest+json',
    '.wasm': 'application/wasm',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
    '.txt': 'text/plain; charset=utf-8',
}

# The encodings with a copy beside the file, best first, and the copy's suffix.
ENCODINGS = (('br', '.br'), ('gzip', '.gz'))


def accepted_encodings(header):
    """The codings an Accept-Encoding header accepts (q above 0), by name."""
    accepted = {}
    for item in (header or '').split(','):
        parts = [p.strip() for p in item.split(';')]
        name = parts[0].lower()
        if not name:
            continue
        quality = 1.0
        for parameter in parts[1:]:
            key, _, value = parameter.partition('=')
            if key.strip().lower() == 'q':
                try:
                    quality = float(value)
                except ValueError:
                    quality = 0.0
        accepted[name] = quality
    star = accepted.get('*', 0.0)
    return {name for name, _ in ENCODINGS if accepted.get(name, star) > 0}


class SiteHandler(http.server.BaseHTTPRequestHandler):
    server_version = 'lilypads-site'
    sys_version = ''
    protocol_version = 'HTTP/1.1'
    root = '.'
    quiet = False

    def log_message(self, format, *args):
        if not self.quiet:
            super().log_message(format, *args)

    def do_GET(self):
        self.answer(with_body=True)

    def do_HEAD(self):
        self.answer(with_body=False)

    def local_file(self):
        """The file the request names inside the root, or None."""
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        if path.endswith('/'):
            path += 'index.html'
        parts = [p for p in path.split('/') if p]
        if any(p in ('.', '..') or '\0' in p for p in parts):
            return None
        file = os.path.join(self.root, *parts)
        return file if self.inside_root(file) and os.path.isfile(file) else None

    def inside_root(self, file):
        """Whether file, every symbolic link on its way followed, lies inside the root.

        By whole path parts: a folder beside the root whose name begins with the root's
        (site-private beside site) is outside it."""
        real = os.path.realpath(file)
        return real.startswith(self.root + os.sep)

    def answer(self, with_body):
        file = self.local_file()
        if file is None or file.endswith(tuple(suffix for _, suffix in ENCODINGS)):
            self.send_error(404)
            return
        variants = [(name, file + suffix) for name, suffix in ENCODINGS
                    if self.inside_root(file + suffix) and os.path.isfile(file + suffix)]
        accepted = accepted_encodings(self.headers.get('Accept-Encoding'))
        encoding, sent = None, file
        for name, copy in variants:
            if name in accepted:
                encoding, sent = name, copy
                break
        with open(sent, 'rb') as sent_file:
            body = sent_file.read()
        etag = '"%s%s"' % (hashlib.sha256(body).hexdigest()[:32], '-' + encoding if encoding else '')
        unchanged = etag in self.if_none_match()
        self.send_response(304 if unchanged else 200)
        self.send_header('Content-Type', CONTENT_TYPES.get(os.path.splitext(file)[1],
                                                           'application/octet-stream'))
        if variants:
            self.send_header('Vary', 'Accept-Encoding')
        self.send_header('Cache-Control', 'no-cache')
        self.send_header('ETag', etag)
        self.send_header('X-Content-Type-Options', 'nosniff')
        if unchanged:
            self.end_headers()
            return
        if encoding:
            self.send_header('Content-Encoding', encoding)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if with_body:
            self.wfile.write(body)

    def if_none_match(self):
        return {tag.strip() for tag in (self.headers.get('If-None-Match') or '').split(',')}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('dir')
    parser.add_argument('--port', type=int, default=8000)
    parser.add_argument('--bind', default='127.0.0.1')
    parser.add_argument('--quiet', action='store_true')
    args = parser.parse_args()
    SiteHandler.root = os.path.realpath(args.dir)
    SiteHandler.quiet = args.quiet
    server = http.server.ThreadingHTTPServer((args.bind, args.port), SiteHandler)
    server.daemon_threads = True
    host, port = server.server_address[:2]
    print(f'http://{host}:{port}/', flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
