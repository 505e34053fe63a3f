#!/usr/bin/env python3
"""A private Icecast server for tests and benchmarks.

Starts icecast2 on 127.0.0.1 on a free port (unprivileged when run as root),
with its configuration and logs in a temp folder, and feeds it with ezstream:
  /tone.mp3   a 440 Hz MP3 tone at 128 kbit/s, ICY metadata every 8192 bytes;
              its title changes to "Tone 1", "Tone 2", ... every --title-every
              seconds through the admin interface
  /tone.ogg   chained Ogg Vorbis, a new logical stream (and title) per part
  /tone.aac   with --aac (aac=True): a 440 Hz AAC-LC tone in ADTS frames, fed
              by ffmpeg in real time, titles set like those of /tone.mp3
With tls_pem (a file holding certificate, chain and key) the same mounts are
served over TLS as well, on tls_port.
Prints "PORT n" once both mounts are live, runs until stdin closes or it is
terminated, and then stops everything it started.
"""
import argparse
import base64
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media  # noqa: E402

SOURCE_PASSWORD = "orvantis-source"
ADMIN_PASSWORD = "orvantis-admin"
MP3_MOUNT = "/tone.mp3"
OGG_MOUNT = "/tone.ogg"
AAC_MOUNT = "/tone.aac"
META_INTERVAL = 8192
START_TIMEOUT_S = 20.0
POLL_S = 0.05

ICECAST_XML = """<icecast>
  <location>test</location><admin>test@localhost</admin>
  <hostname>127.0.0.1</hostname>
  <limits><clients>100</clients><sources>4</sources><burst-size>65536</burst-size></limits>
  <authentication>
    <source-password>{source}</source-password>
    <admin-user>admin</admin-user><admin-password>{admin}</admin-password>
  </authentication>
  <listen-socket><port>{port}</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <mount><mount-name>{mp3}</mount-name><mp3-metadata-interval>{metaint}</mp3-metadata-interval>
    <charset>UTF-8</charset></mount>
  <mount><mount-name>{ogg}</mount-name><charset>UTF-8</charset></mount>
  <fileserve>0</fileserve>
  <paths><basedir>{dir}</basedir><logdir>{dir}</logdir><pidfile>{dir}/icecast.pid</pidfile>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>
    <loglevel>2</loglevel></logging>
  <security><chroot>0</chroot></security>
</icecast>
"""

EZSTREAM_XML = """<ezstream>
  <servers><server><hostname>127.0.0.1</hostname><port>{port}</port>
    <password>{source}</password><tls>None</tls></server></servers>
  <streams><stream><mountpoint>{mount}</mountpoint><format>{format}</format>
    <stream_name>{name}</stream_name><stream_genre>{genre}</stream_genre>
    <stream_bitrate>{kbps}</stream_bitrate></stream></streams>
  <intakes><intake><type>playlist</type><filename>{playlist}</filename></intake></intakes>
</ezstream>
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def drop_privileges():
    """Command prefix that runs a program as nobody when we are root."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def tone_media(folder):
    """The test tones: one MP3 file and the parts of the Ogg chain."""
    return media.tone_mp3(folder), media.ogg_parts(folder)


class Harness:
    """make_media(folder) -> (mp3 path, [ogg paths]) feeds the two mounts;
    title(n) names the n-th title of the MP3 mount."""

    def __init__(self, title_every, make_media=tone_media, title=lambda n: f"Tone {n}",
                 port=None, name="Orvantis Test Radio", genre="Test", aac=False, tls_pem=None,
                 make_aac=media.tone_aac):
        self.dir = tempfile.mkdtemp(prefix="icecast-test-")
        os.chmod(self.dir, 0o777)
        self.port = port or free_port()
        self.title_every = title_every
        self.make_media = make_media
        self.title = title
        self.name = name
        self.genre = genre
        self.aac = aac
        self.make_aac = make_aac
        self.tls_pem = tls_pem
        self.tls_port = free_port() if tls_pem else None
        self.procs = []
        self.stop = threading.Event()

    def write(self, name, text, mode=0o644):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def tls_url(self, path):
        """The same over TLS, by the name the test certificates carry."""
        return f"https://localhost:{self.tls_port}{path}"

    def wait_for(self, check, what):
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            if check():
                return
            for p in self.procs:
                if p.poll() is not None:
                    raise RuntimeError(f"{what}: a helper exited ({p.args[0]}), see {self.dir}")
            time.sleep(POLL_S)
        raise RuntimeError(f"{what}: timed out, see {self.dir}")

    def mount_live(self, mount):
        try:
            with urllib.request.urlopen(self.url(mount), timeout=2) as r:
                return r.status == 200 and len(r.read(1024)) > 0
        except OSError:
            return False

    def answering(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def spawn(self, args, log_name):
        log = open(os.path.join(self.dir, log_name), "wb")
        p = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             cwd=self.dir, start_new_session=True)
        self.procs.append(p)
        return p

    def start(self):
        mp3, oggs = self.make_media(self.dir)
        for name in os.listdir(self.dir):
            os.chmod(os.path.join(self.dir, name), 0o644)
        text = ICECAST_XML.format(
            source=SOURCE_PASSWORD, admin=ADMIN_PASSWORD, port=self.port, mp3=MP3_MOUNT,
            ogg=OGG_MOUNT, metaint=META_INTERVAL, dir=self.dir)
        if self.tls_pem:
            pem = os.path.join(self.dir, "tls.pem")
            shutil.copyfile(self.tls_pem, pem)
            os.chmod(pem, 0o644)
            text = text.replace("<fileserve>", f"<listen-socket><port>{self.tls_port}</port>"
                                "<bind-address>127.0.0.1</bind-address><ssl>1</ssl>"
                                "</listen-socket>\n  <fileserve>")
            text = text.replace("</paths>", f"<ssl-certificate>{pem}</ssl-certificate></paths>")
        cfg = self.write("icecast.xml", text)
        self.spawn(drop_privileges() + ["icecast2", "-c", cfg], "icecast.out")
        self.wait_for(self.answering, "icecast start")

        mp3_list = self.write("mp3.m3u", mp3 + "\n")
        ogg_list = self.write("ogg.m3u", "\n".join(oggs) + "\n")
        for mount, fmt, kbps, playlist in ((MP3_MOUNT, "MP3", 128, mp3_list),
                                           (OGG_MOUNT, "Ogg", 96, ogg_list)):
            ez = self.write(f"ezstream{mount.replace('/', '-')}.xml", EZSTREAM_XML.format(
                port=self.port, source=SOURCE_PASSWORD, mount=mount, format=fmt, kbps=kbps,
                name=self.name, genre=self.genre,
                playlist=playlist), mode=0o600)
            self.spawn(["ezstream", "-c", ez], f"ezstream{mount.replace('/', '-')}.out")
        self.wait_for(lambda: self.mount_live(MP3_MOUNT), "mp3 mount")
        self.wait_for(lambda: self.mount_live(OGG_MOUNT), "ogg mount")
        if self.aac:
            self.start_aac()
        self.set_title(self.title(1))
        if self.title_every > 0:
            threading.Thread(target=self.titles, daemon=True).start()

    def start_aac(self):
        """ffmpeg as the source of the AAC mount: the ADTS file copied in a
        loop at its own pace."""
        aac = self.make_aac(self.dir)
        os.chmod(aac, 0o644)
        self.spawn(["ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1",
                    "-i", aac, "-c", "copy", "-f", "adts", "-content_type", "audio/aac",
                    "-ice_name", self.name, "-ice_genre", self.genre,
                    f"icecast://source:{SOURCE_PASSWORD}@127.0.0.1:{self.port}{AAC_MOUNT}"],
                   "ffmpeg-aac.out")
        self.wait_for(lambda: self.mount_live(AAC_MOUNT), "aac mount")

    def set_title(self, title):
        mounts = (MP3_MOUNT, AAC_MOUNT) if self.aac else (MP3_MOUNT,)
        for mount in mounts:
            query = urllib.parse.urlencode({"mount": mount, "mode": "updinfo", "song": title})
            req = urllib.request.Request(self.url("/admin/metadata?" + query))
            token = base64.b64encode(f"admin:{ADMIN_PASSWORD}".encode()).decode()
            req.add_header("Authorization", "Basic " + token)
            try:
                urllib.request.urlopen(req, timeout=2).read()
            except OSError:
                pass

    def titles(self):
        n = 1
        while not self.stop.wait(self.title_every):
            n += 1
            self.set_title(self.title(n))

    def close(self):
        self.stop.set()
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in self.procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--title-every", type=float, default=3.0,
                    help="seconds between title changes of the MP3 mount (0 = never)")
    ap.add_argument("--aac", action="store_true", help="an AAC mount as well")
    args = ap.parse_args()
    h = Harness(args.title_every, aac=args.aac)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        h.start()
        print(f"PORT {h.port}", flush=True)
        sys.stdin.read()  # until our parent closes the pipe
    finally:
        h.close()


if __name__ == "__main__":
    main()
