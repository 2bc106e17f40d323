#include "tests/support/log_sync_watch.h"

#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>

namespace vl::test {

namespace {

struct State {
    sqlite3_vfs* real = nullptr;
    bool installed = false;
    std::atomic<int> syncs{0};
    std::atomic<int> syncs_locked{0};
    std::atomic<int> write_lock_holders{0};
    std::atomic<int> unsynced{0};  // -wal files written since their last sync
    std::atomic<bool> fail{false};
    std::atomic<bool> hide_psow{false};
};
State g;

// A log starts with a header of its own, written and synced by the engine
// under the write lock at every new start of the log, whatever the level.
constexpr int kLogHeader = 32;

// The engine hands out a file's room 8-byte aligned, so nothing here may ask
// for more; the real file after it is 8-byte aligned as the engine's own are.
struct Watched {
    sqlite3_file base;
    bool log = false;
    std::string name;        // of a log: its file, which other handles may share
    uint64_t last_write = 0;  // of a log: when it was last written (g_writes)
    bool dirty = false;
    bool frames = false;  // written since the last sync beyond the log's header
    bool write_lock = false;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

Watched* of(sqlite3_file* f) { return reinterpret_cast<Watched*>(f); }

// The open handles of logs. A sync through one handle puts on the disk what
// every handle of the same file wrote before it began, as the disk does.
std::mutex g_logs_mutex;
std::set<Watched*> g_logs;
std::atomic<uint64_t> g_writes{0};
sqlite3_file* real(sqlite3_file* f) { return of(f)->real(); }

void set_dirty(Watched* w, bool dirty) {
    if (!w->log || w->dirty == dirty) return;
    w->dirty = dirty;
    g.unsynced += dirty ? 1 : -1;
}

int x_close(sqlite3_file* f) {
    Watched* w = of(f);
    if (w->log) {
        std::lock_guard lock(g_logs_mutex);
        g_logs.erase(w);
    }
    set_dirty(w, false);
    if (w->write_lock) --g.write_lock_holders;
    const int rc = w->real()->pMethods->xClose(w->real());
    std::destroy_at(w);  // the engine frees the room without knowing what was in it
    return rc;
}
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
    return real(f)->pMethods->xRead(real(f), buf, n, at);
}
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
    int rc = real(f)->pMethods->xWrite(real(f), buf, n, at);
    if (of(f)->log) {
        std::lock_guard lock(g_logs_mutex);
        of(f)->last_write = ++g_writes;
    }
    set_dirty(of(f), true);
    if (at != 0 || n != kLogHeader) of(f)->frames = true;
    return rc;
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
int x_sync(sqlite3_file* f, int flags) {
    Watched* w = of(f);
    if (w->log) {
        ++g.syncs;
        if (g.write_lock_holders > 0 && w->frames) ++g.syncs_locked;
        if (g.fail) return SQLITE_IOERR_FSYNC;
    }
    const uint64_t written = g_writes.load();
    int rc = w->real()->pMethods->xSync(w->real(), flags);
    if (rc == SQLITE_OK) {
        set_dirty(w, false);
        w->frames = false;
        if (w->log) {
            std::lock_guard lock(g_logs_mutex);
            for (Watched* other : g_logs)
                if (other->name == w->name && other->last_write <= written) set_dirty(other, false);
        }
    }
    return rc;
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int x_lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int x_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int x_device(sqlite3_file* f) {
    int caps = real(f)->pMethods->xDeviceCharacteristics(real(f));
    if (g.hide_psow) caps &= ~SQLITE_IOCAP_POWERSAFE_OVERWRITE;
    return caps;
}
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, p);
}
// The write lock is the first of the shared-memory locks.
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    Watched* w = of(f);
    int rc = w->real()->pMethods->xShmLock(w->real(), offset, n, flags);
    if (rc == SQLITE_OK && offset == 0 && (flags & SQLITE_SHM_EXCLUSIVE)) {
        bool locked = (flags & SQLITE_SHM_LOCK) != 0;
        if (locked != w->write_lock) {
            w->write_lock = locked;
            g.write_lock_holders += locked ? 1 : -1;
        }
    }
    return rc;
}
void x_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int x_shm_unmap(sqlite3_file* f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); }
int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p) { return real(f)->pMethods->xFetch(real(f), at, n, p); }
int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return real(f)->pMethods->xUnfetch(real(f), at, p); }

const sqlite3_io_methods g_methods = {
    3,           x_close,        x_read,      x_write,         x_truncate,   x_sync,           x_file_size,
    x_lock,      x_unlock,       x_check_reserved, x_file_control, x_sector_size, x_device,    x_shm_map,
    x_shm_lock,  x_shm_barrier,  x_shm_unmap, x_fetch,         x_unfetch,
};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    Watched* w = new (f) Watched{};
    w->base.pMethods = nullptr;
    w->log = (flags & SQLITE_OPEN_WAL) != 0;
    if (w->log && name) w->name = name;
    sqlite3_file* under = w->real();
    int rc = g.real->xOpen(g.real, name, under, flags, out_flags);
    if (!under->pMethods) {
        std::destroy_at(w);  // a file never opened is never closed
        return rc;
    }
    if (under->pMethods->iVersion < 3) {
        under->pMethods->xClose(under);
        std::destroy_at(w);
        return SQLITE_CANTOPEN;
    }
    w->base.pMethods = &g_methods;
    if (w->log) {
        std::lock_guard lock(g_logs_mutex);
        g_logs.insert(w);
    }
    return rc;
}

sqlite3_vfs g_vfs;

}  // namespace

LogSyncWatch::LogSyncWatch() {
    if (g.installed) throw std::logic_error("one LogSyncWatch at a time");
    sqlite3_initialize();
    // Once found, the real one stays the one under the layer: connections
    // opened through an earlier watch may still open files.
    if (!g.real) g.real = sqlite3_vfs_find(nullptr);
    g_vfs = *g.real;
    g_vfs.zName = "vl_log_sync_watch";
    g_vfs.szOsFile = int(sizeof(Watched)) + g.real->szOsFile;
    g_vfs.xOpen = x_open;
    g_vfs.pNext = nullptr;
    g.syncs = g.syncs_locked = g.write_lock_holders = g.unsynced = 0;
    g.fail = g.hide_psow = false;
    sqlite3_vfs_register(&g_vfs, 1);
    g.installed = true;
}

LogSyncWatch::~LogSyncWatch() {
    // Connections still open keep using the layer, which stays in memory;
    // new ones go straight to the real file system again.
    sqlite3_vfs_register(g.real, 1);
    sqlite3_vfs_unregister(&g_vfs);
    g.fail = g.hide_psow = false;
    g.installed = false;
}

int LogSyncWatch::syncs() const { return g.syncs; }
int LogSyncWatch::syncs_under_write_lock() const { return g.syncs_locked; }
bool LogSyncWatch::unsynced_log() const { return g.unsynced > 0; }
void LogSyncWatch::fail_log_syncs(bool fail) { g.fail = fail; }
void LogSyncWatch::hide_powersafe_overwrite(bool hide) { g.hide_psow = hide; }

}  // namespace vl::test
