// A preload library for the write benchmarks: every connection the traced program opens
// reports each statement it ran (bound values written in, time inside SQLite in ns) to the
// file named by TAMSORK_SQL_TRACE, one "ns<TAB>sql" line per statement, newlines in the SQL
// escaped as "\n". Triggers and foreign-key actions are not reported separately.
//
//   LD_PRELOAD=build/release/bench/libsql_trace.so TAMSORK_SQL_TRACE=out.tsv tamsork ...

#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::FILE* trace_file() {
  static std::FILE* file = [] {
    const char* name = std::getenv("TAMSORK_SQL_TRACE");
    return name ? std::fopen(name, "a") : nullptr;
  }();
  return file;
}

int on_trace(unsigned event, void*, void* statement, void* nanoseconds) noexcept {
  std::FILE* file = trace_file();
  if (event != SQLITE_TRACE_PROFILE || !file) return 0;
  char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
  std::string line = std::to_string(*static_cast<sqlite3_int64*>(nanoseconds)) + "\t";
  for (const char* c = sql ? sql : sqlite3_sql(static_cast<sqlite3_stmt*>(statement)); c && *c;
       ++c) {
    if (*c == '\n') {
      line += "\\n";
    } else if (*c == '\\') {
      line += "\\\\";
    } else {
      line += *c;
    }
  }
  line += '\n';
  sqlite3_free(sql);
  std::fputs(line.c_str(), file);
  std::fflush(file);
  return 0;
}

}  // namespace

extern "C" int sqlite3_open_v2(const char* name, sqlite3** db, int flags, const char* vfs) {
  using Open = int (*)(const char*, sqlite3**, int, const char*);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "sqlite3_open_v2"));
  const int rc = real(name, db, flags, vfs);
  if (rc == SQLITE_OK && *db) sqlite3_trace_v2(*db, SQLITE_TRACE_PROFILE, on_trace, nullptr);
  return rc;
}
