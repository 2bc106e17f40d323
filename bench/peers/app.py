"""The peer web server: the pages of the speed comparison written the way a
rival would build this program in Python, with Flask and Jinja2 served by
waitress and the data in one SQLite file.

It does what VELDORA's pipeline does for the same requests:
  - a signed session cookie (Flask's own) holding the CSRF token;
  - on every POST the CSRF check, then the one-time form key claimed in
    billing.db (write-ahead log, synchronous=FULL, as VELDORA opens its file;
    its own immediate transaction: old keys cleared, the key inserted,
    committed), a replay sent back with a flash;
  - every page's context as VELDORA builds it (the signed-in user's
    preferences and companies read from the database, the theme colours
    worked out, the translation table for the page scripts);
  - the same security headers.
Connections are kept per worker thread, as VELDORA keeps a pool.

    app.py --data DIR [--schema FILE] [--bench-user] [--port N] [--threads N]

Prints "Peer is running at http://127.0.0.1:PORT/" once it serves; with
--bench-user it first prints "COOKIE session=..." (a signed-in session for
the load generator). --schema runs that SQL on a new database (the tables of
VELDORA's billing.db, written by `veldora-load-bench schema`).
"""

import argparse
import hmac
import json
import os
import re
import secrets
import sqlite3
import sys
import threading
import time

from flask import Flask, flash, g, redirect, render_template, request, session
from waitress import create_server

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
    APP_VERSION = re.search(r'VELDORA_VERSION "([^"]+)"', f.read()).group(1)
FORM_KEY_SECONDS = 24 * 3600
FORM_KEY = re.compile(r"^[0-9a-f]{64}$")
CSP = ("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
       "frame-ancestors 'none'; form-action 'self'")

app = Flask(__name__, template_folder=os.path.join(HERE, "templates"), static_folder=None)
app.config.update(SESSION_COOKIE_HTTPONLY=True, SESSION_COOKIE_SAMESITE="Strict", PERMANENT_SESSION_LIFETIME=3650 * 86400)
DATABASE = None
_local = threading.local()
_claim_lock = threading.Lock()

with open(os.path.join(ROOT, "translations", "en.json"), encoding="utf-8") as f:
    TRANSLATIONS = json.load(f)
# Page scripts show a text itself when it has no entry: entries that only
# repeat their text are left out of the page.
TRANSLATIONS_JSON = json.dumps({k: v for k, v in TRANSLATIONS.items() if v and v != k}, ensure_ascii=False,
                               separators=(",", ":"))

DOC_THEMES = [("indigo", "Indigo Dye", "#2b3a67", "#e8ebf5", "#c8963e")]
UI_NAVY = {"key": "navy", "name": "Navy", "sidebar": "#1b2a4e", "button": "#2f5bb7", "dashboard": "#2f5bb7",
           "accent": "#c8963e"}


def db():
    conn = getattr(_local, "conn", None)
    if conn is None:
        conn = sqlite3.connect(DATABASE, isolation_level=None, timeout=30, check_same_thread=False)
        conn.row_factory = sqlite3.Row
        conn.execute("PRAGMA foreign_keys = ON")
        conn.execute("PRAGMA synchronous = FULL")
        _local.conn = conn
    return conn


# ---- colours, as VELDORA's page context works them out ----------------------

def hex_rgb(c):
    c = c.lstrip("#")
    return int(c[0:2], 16), int(c[2:4], 16), int(c[4:6], 16)


def rgb_hex(r, g_, b):
    clamp = lambda v: max(0, min(255, v))
    return "#%02x%02x%02x" % (clamp(r), clamp(g_), clamp(b))


def mix_with_white(c, amount):
    return rgb_hex(*(round(ch * amount + 255 * (1 - amount)) for ch in hex_rgb(c)))


def luminance(c):
    def lin(ch):
        v = ch / 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g_, b = hex_rgb(c)
    return 0.2126 * lin(r) + 0.7152 * lin(g_) + 0.0722 * lin(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def readable_on(c, background, minimum=4.5):
    if contrast(c, background) >= minimum:
        return c
    target = 0 if luminance(background) > 0.4 else 255
    rgb = hex_rgb(c)
    for step in range(1, 21):
        shade = rgb_hex(*(round(ch + (target - ch) * step / 20) for ch in rgb))
        if contrast(shade, background) >= minimum:
            return shade
    return "#000000" if target == 0 else "#ffffff"


def text_on(c):
    r, g_, b = hex_rgb(c)
    return "#ffffff" if 0.299 * r + 0.587 * g_ + 0.114 * b < 160 else "#1b1e27"


def ui_vars(t):
    return {"sidebar": t["sidebar"], "on_sidebar": text_on(t["sidebar"]), "main": t["button"],
            "on_main": text_on(t["button"]), "dash": t["dashboard"], "soft": mix_with_white(t["dashboard"], 0.1),
            "accent": t["accent"], "main_text": readable_on(t["button"], "#ffffff"),
            "dash_text": readable_on(t["dashboard"], "#ffffff"),
            "main_text_dark": readable_on(t["button"], "#222631"),
            "dash_text_dark": readable_on(t["dashboard"], "#222631")}


# ---- the pipeline -------------------------------------------------------------

def csrf_token():
    tok = session.get("_csrf")
    if not tok:
        tok = session["_csrf"] = secrets.token_hex(24)
    return tok


def claim_form_key(key):
    now = int(time.time())
    with _claim_lock:
        c = db()
        c.execute("BEGIN IMMEDIATE")
        try:
            c.execute("DELETE FROM idempotency_keys WHERE created_at < ?", (now - FORM_KEY_SECONDS,))
            n = c.execute("INSERT OR IGNORE INTO idempotency_keys (idempotency_key, created_at) VALUES (?, ?)",
                          (key, now)).rowcount
            c.execute("COMMIT")
        except BaseException:
            c.execute("ROLLBACK")
            raise
    return n == 1


@app.before_request
def protect_forms():
    if request.method != "POST":
        return None
    sent, mine = request.form.get("_csrf", ""), session.get("_csrf", "")
    if not sent or not mine or not hmac.compare_digest(sent, mine):
        return render_template("error.html", code=400,
                               message="Security check failed. Please go back and try again."), 400
    key = request.form.get("_idempotency_key", "")
    if not FORM_KEY.match(key):
        return render_template("error.html", code=400, message="This form has expired. Reload the page and try again."), 400
    if claim_form_key(key):
        return None
    flash("This request was already submitted.", "info")
    return redirect(request.path)


@app.context_processor
def inject_globals():
    uid = session.get("user_id")
    prefs = {"color_mode": "light", "language": "en", "ui_theme": "", "appearance": "{}"}
    companies = []
    if uid:
        row = db().execute("SELECT * FROM user_preferences WHERE user_id = ?", (uid,)).fetchone()
        if row:
            prefs.update(color_mode=row["color_mode"], language=row["language"], ui_theme=row["ui_theme"])
        companies = [dict(r) for r in db().execute(
            "SELECT id, company_name FROM companies WHERE user_id = ? OR id IN ("
            "SELECT company_id FROM company_members WHERE user_id = ?) ORDER BY company_name COLLATE BINARY, id",
            (uid, uid))]
    key, name, main, soft, accent = DOC_THEMES[0]
    return {
        "csrf_token": csrf_token(), "theme": {"key": key, "name": name, "main": main, "soft": soft, "accent": accent},
        "company": None, "ui_vars": ui_vars(UI_NAVY), "ui_key": "navy", "my_companies": companies,
        "preferences": prefs, "brand": {"on": False, "name": "VELDORA", "logo": False},
        "text_translations": TRANSLATIONS_JSON, "app_version": APP_VERSION, "lang": prefs["language"],
        "dark": prefs["color_mode"] == "dark", "signed_in": bool(uid), "page_key": "", "has_tabs": False,
        "section": None, "tr": lambda text: TRANSLATIONS.get(text) or text,
    }


@app.after_request
def security_headers(resp):
    resp.headers["X-Content-Type-Options"] = "nosniff"
    resp.headers["X-Frame-Options"] = "DENY"
    resp.headers["Referrer-Policy"] = "no-referrer"
    resp.headers["Cache-Control"] = "no-store"
    resp.headers["Content-Security-Policy"] = CSP
    return resp


@app.route("/")
def home():
    return redirect("/login")


@app.route("/login")
def login():
    return render_template("login.html", form={"username": ""})


@app.route("/bench/page")
def bench_page():
    return render_template("home.html", page_title="Bench")


@app.route("/bench/save", methods=["POST"])
def bench_save():
    return render_template("home.html", page_title=request.form.get("name", ""))


def open_database(data, schema):
    global DATABASE
    os.makedirs(data, exist_ok=True)
    DATABASE = os.path.join(data, "billing.db")
    fresh = not os.path.exists(DATABASE)
    secret_file = os.path.join(data, "secret.key")
    if not os.path.exists(secret_file):
        with open(secret_file, "w") as f:
            f.write(secrets.token_hex(32))
    with open(secret_file) as f:
        app.secret_key = f.read().strip()
    c = db()
    # The journal VELDORA's billing.db uses (kept in the file once set): a
    # commit then appends to the log instead of writing a rollback journal.
    c.execute("PRAGMA journal_mode = WAL")
    if fresh and schema:
        with open(schema, encoding="utf-8") as f:
            sql = f.read()
        c.executescript("BEGIN;" + sql + ";COMMIT;")
    else:
        c.execute("CREATE TABLE IF NOT EXISTS idempotency_keys (idempotency_key TEXT PRIMARY KEY, "
                  "created_at INTEGER NOT NULL)")


def bench_user_cookie():
    c = db()
    c.execute("INSERT INTO users (name, username, email, password_hash) VALUES ('b', 'bench', 'b@example.com', '!')")
    uid = c.execute("SELECT last_insert_rowid()").fetchone()[0]
    data = {"user_id": uid, "_csrf": secrets.token_hex(24), "_permanent": True}
    return app.session_interface.get_signing_serializer(app).dumps(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", required=True)
    ap.add_argument("--schema")
    ap.add_argument("--bench-user", action="store_true")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--threads", type=int, default=8)
    args = ap.parse_args()
    open_database(args.data, args.schema)
    if args.bench_user:
        print("COOKIE session=" + bench_user_cookie(), flush=True)
    server = create_server(app, host="127.0.0.1", port=args.port, threads=args.threads)
    print("Peer is running at http://127.0.0.1:%s/" % server.effective_port, flush=True)
    try:
        server.run()
    except KeyboardInterrupt:
        pass
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
