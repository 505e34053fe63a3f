#!/usr/bin/env python3
"""A private Icecast server for tests and benchmarks.

Starts icecast2 on 127.0.0.1 on a free port (unprivileged when run as root),
with its configuration and logs in a temp folder, and feeds it with ezstream:
  /tone.mp3   a 440 Hz MP3 tone at 128 kbit/s, ICY metadata every 8192 bytes;
              its title changes to "Tone 1", "Tone 2", ... every --title-every
              seconds through the admin interface
  /tone.ogg   chained Ogg Vorbis, a new logical stream (and title) per part
  /tone.opus  chained Ogg Opus the same way: 440 Hz "Opus One", 660 Hz "Opus Two"
  /tone.aac   with --aac (aac=True): a 440 Hz AAC-LC tone in ADTS frames, fed
              by ffmpeg in real time, titles set like those of /tone.mp3
  /steps.mp3  with --steps (steps=True): a sine whose pitch steps every half
              second through STEP_COUNT pitches (STEP_BASE_HZ + i * STEP_HZ for
              step i) and then round again, at 128 kbit/s with ICY metadata every
              STEPS_META_INTERVAL bytes; fed by our own source at the pace of
              the audio, which names the title "Step i" a quarter into every
              STEP_TITLE_EVERY-th step i (so a title is heard during its step)
With tls_pem (a file holding certificate, chain and key) the same mounts are
served over TLS as well, on tls_port.
Prints "PORT n" once both mounts are live, runs until stdin closes or it is
terminated, and then stops everything it started.
"""
import argparse
import array
import base64
import math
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
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import media  # noqa: E402

SOURCE_PASSWORD = "orvantis-source"
ADMIN_PASSWORD = "orvantis-admin"
MP3_MOUNT = "/tone.mp3"
OGG_MOUNT = "/tone.ogg"
OPUS_MOUNT = "/tone.opus"
AAC_MOUNT = "/tone.aac"
STEPS_MOUNT = "/steps.mp3"
META_INTERVAL = 8192
STEPS_META_INTERVAL = 2048  # 0.128 s at 128 kbit/s: titles land close to their step
# The stepped signal. Every step holds whole cycles (even pitches, half a
# second), so the phase runs on from step to step and round the loop; 64 half
# seconds are a whole number of MP3 frames (1225), so the loop of frames is
# seamless as well.
STEP_RATE = 44100
STEP_SAMPLES = STEP_RATE // 2
STEP_COUNT = 64
STEP_BASE_HZ = 300
STEP_HZ = 40
STEP_TITLE_EVERY = 4
STEP_AMPLITUDE = 16384
MP3_FRAME_SAMPLES = 1152
STEPS_KBPS = 128
# Samples the encoder (576) and a decoder (529) put before the input: where a
# step is heard in the decoded frames.
MP3_DELAY_SAMPLES = 1105
START_TIMEOUT_S = 20.0
POLL_S = 0.05

ICECAST_XML = """<icecast>
  <location>test</location><admin>test@localhost</admin>
  <hostname>127.0.0.1</hostname>
  <limits><clients>100</clients><sources>6</sources><burst-size>65536</burst-size></limits>
  <authentication>
    <source-password>{source}</source-password>
    <admin-user>admin</admin-user><admin-password>{admin}</admin-password>
  </authentication>
  <listen-socket><port>{port}</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <mount><mount-name>{mp3}</mount-name><mp3-metadata-interval>{metaint}</mp3-metadata-interval>
    <charset>UTF-8</charset></mount>
  <mount><mount-name>{ogg}</mount-name><charset>UTF-8</charset></mount>
  <mount><mount-name>{opus}</mount-name><charset>UTF-8</charset></mount>
  <mount><mount-name>{steps}</mount-name><mp3-metadata-interval>{steps_metaint}</mp3-metadata-interval>
    <charset>UTF-8</charset></mount>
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


def mp3_frames(data):
    """The frames of an MPEG-1 Layer III stream at 44.1 kHz, from its first byte."""
    frames = []
    at = 0
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] & 0xFE == 0xFA:
        kbps = (0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320)[data[at + 2] >> 4]
        size = 144000 * kbps // STEP_RATE + ((data[at + 2] >> 1) & 1)
        if size == 0 or at + size > len(data):
            break
        frames.append(data[at:at + size])
        at += size
    return frames


def step_hz(i):
    return STEP_BASE_HZ + STEP_HZ * (i % STEP_COUNT)


def steps_frames(folder):
    """One loop of the stepped signal as MP3 frames: the second of two loops
    encoded together, so its first frames were encoded with the end of the
    loop before them, as they are sent."""
    wav = os.path.join(folder, "steps.wav")
    mp3 = os.path.join(folder, "steps.mp3")
    with wave.open(wav, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(STEP_RATE)
        for i in range(2 * STEP_COUNT + 4):  # and some of a third, the encoder looks ahead
            w_step = 2 * math.pi * step_hz(i) / STEP_RATE
            w.writeframes(array.array("h", (int(STEP_AMPLITUDE * math.sin(w_step * t))
                                            for t in range(STEP_SAMPLES))).tobytes())
    subprocess.run(["lame", "--quiet", "-b", str(STEPS_KBPS), "--cbr", "--nores", "-t", "-m", "m",
                    wav, mp3], check=True)
    with open(mp3, "rb") as f:
        frames = mp3_frames(f.read())
    per_loop = STEP_COUNT * STEP_SAMPLES // MP3_FRAME_SAMPLES
    if len(frames) < 2 * per_loop:
        raise RuntimeError(f"the stepped signal encoded to {len(frames)} frames only")
    return frames[per_loop:2 * per_loop]


class StepsSource:
    """Feeds the steps mount at the pace of its audio, as an encoder would,
    and sets each title just before the frame that holds the point a quarter
    into its step: what ICY adds (up to a metadata interval) keeps it there."""

    def __init__(self, harness, frames):
        self.harness = harness
        self.frames = frames
        self.titles = {}
        for i in range(0, STEP_COUNT, STEP_TITLE_EVERY):
            quarter = i * STEP_SAMPLES + STEP_SAMPLES // 4 + MP3_DELAY_SAMPLES
            self.titles[quarter // MP3_FRAME_SAMPLES] = f"Step {i}"
        self.sock = socket.create_connection(("127.0.0.1", harness.port), timeout=5)
        token = base64.b64encode(f"source:{SOURCE_PASSWORD}".encode()).decode()
        self.sock.sendall((f"PUT {STEPS_MOUNT} HTTP/1.1\r\nHost: 127.0.0.1:{harness.port}\r\n"
                           f"Authorization: Basic {token}\r\nContent-Type: audio/mpeg\r\n"
                           f"Ice-Name: {harness.name}\r\nIce-Genre: {harness.genre}\r\n"
                           f"Ice-Bitrate: {STEPS_KBPS}\r\nIce-Public: 0\r\n"
                           "Expect: 100-continue\r\n\r\n").encode())
        answer = self.sock.recv(1024)
        if not answer.startswith((b"HTTP/1.1 100", b"HTTP/1.0 200", b"HTTP/1.1 200")):
            raise RuntimeError(f"the steps source was refused: {answer[:80]!r}")
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        start = time.monotonic()
        sent = 0
        try:
            while not self.harness.stop.is_set():
                at = sent % len(self.frames)
                if at in self.titles:
                    self.harness.set_title(self.titles[at], (STEPS_MOUNT,))
                self.sock.sendall(self.frames[at])
                sent += 1
                wait = start + sent * MP3_FRAME_SAMPLES / STEP_RATE - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
        except OSError:
            pass
        finally:
            self.sock.close()


def tone_media(folder):
    """The test tones: one MP3 file and the parts of the Ogg chain."""
    return media.tone_mp3(folder), media.ogg_parts(folder)


class Harness:
    """make_media(folder) -> (mp3 path, [ogg paths]) feeds the two mounts;
    title(n) names the n-th title of the MP3 mount."""

    def __init__(self, title_every, make_media=tone_media, title=lambda n: f"Tone {n}",
                 port=None, name="Orvantis Test Radio", genre="Test", aac=False, tls_pem=None,
                 make_aac=media.tone_aac, steps=False, media_dir=None):
        self.dir = tempfile.mkdtemp(prefix="icecast-test-")
        os.chmod(self.dir, 0o777)
        # Where the mounts' audio is made: a folder that keeps it from one
        # start to the next (the tests' media folder) or our own.
        self.media = media_dir or self.dir
        os.makedirs(self.media, exist_ok=True)
        self.port = port or free_port()
        self.title_every = title_every
        self.make_media = make_media
        self.title = title
        self.name = name
        self.genre = genre
        self.aac = aac
        self.steps = steps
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
        mp3, oggs = self.make_media(self.media)
        opus = media.opus_parts(self.media)
        for name in os.listdir(self.dir):
            os.chmod(os.path.join(self.dir, name), 0o644)
        text = ICECAST_XML.format(
            source=SOURCE_PASSWORD, admin=ADMIN_PASSWORD, port=self.port, mp3=MP3_MOUNT,
            ogg=OGG_MOUNT, opus=OPUS_MOUNT, metaint=META_INTERVAL, steps=STEPS_MOUNT,
            steps_metaint=STEPS_META_INTERVAL, dir=self.dir)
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
        opus_list = self.write("opus.m3u", "\n".join(opus) + "\n")
        for mount, fmt, kbps, playlist in ((MP3_MOUNT, "MP3", 128, mp3_list),
                                           (OGG_MOUNT, "Ogg", 96, ogg_list),
                                           (OPUS_MOUNT, "Ogg", media.OPUS_KBPS, opus_list)):
            ez = self.write(f"ezstream{mount.replace('/', '-')}.xml", EZSTREAM_XML.format(
                port=self.port, source=SOURCE_PASSWORD, mount=mount, format=fmt, kbps=kbps,
                name=self.name, genre=self.genre,
                playlist=playlist), mode=0o600)
            self.spawn(["ezstream", "-c", ez], f"ezstream{mount.replace('/', '-')}.out")
        self.wait_for(lambda: self.mount_live(MP3_MOUNT), "mp3 mount")
        self.wait_for(lambda: self.mount_live(OGG_MOUNT), "ogg mount")
        self.wait_for(lambda: self.mount_live(OPUS_MOUNT), "opus mount")
        if self.aac:
            self.start_aac()
        if self.steps:
            StepsSource(self, steps_frames(self.dir))
            self.wait_for(lambda: self.mount_live(STEPS_MOUNT), "steps mount")
        self.set_title(self.title(1))
        if self.title_every > 0:
            threading.Thread(target=self.titles, daemon=True).start()

    def start_aac(self):
        """ffmpeg as the source of the AAC mount: the ADTS file copied in a
        loop at its own pace."""
        aac = self.make_aac(self.media)
        self.spawn(["ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1",
                    "-i", aac, "-c", "copy", "-f", "adts", "-content_type", "audio/aac",
                    "-ice_name", self.name, "-ice_genre", self.genre,
                    f"icecast://source:{SOURCE_PASSWORD}@127.0.0.1:{self.port}{AAC_MOUNT}"],
                   "ffmpeg-aac.out")
        self.wait_for(lambda: self.mount_live(AAC_MOUNT), "aac mount")

    def set_title(self, title, mounts=None):
        if mounts is None:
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
    ap.add_argument("--steps", action="store_true", help="the stepped signal's mount as well")
    ap.add_argument("--media", help="folder that keeps the generated tones between runs")
    args = ap.parse_args()
    h = Harness(args.title_every, aac=args.aac, steps=args.steps, media_dir=args.media)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        h.start()
        print(f"PORT {h.port}", flush=True)
        sys.stdin.read()  # until our parent closes the pipe
    finally:
        h.close()


if __name__ == "__main__":
    main()
