/* A plain C host of the core: opens it in a temp folder, checks the log file's start and stop
 * lines, the refusals of bad options, and the server and pairing-code lookups. Uses only qzlib.h. */
#define _POSIX_C_SOURCE 200809L
#include <qzlib.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The checks run in one fixed order in main, and a failed one is printed and counted instead of
   ending the run, so the exit status reflects them all. One options record is changed a field at a
   time through the refused opens until it is the one that succeeds. The log is read back twice,
   while the core is open and after it closes; the lookups then run with the core closed. */
static int failures = 0;

/* The do/while wrapper makes the macro a single statement, and cond is evaluated once, so calls
   with effects such as qzOpen can sit inside it. */
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

static char* readFile(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f)
        return NULL;
    /* Static, so the result outlives the call and needs no free, but the next call overwrites it.
       A file over 65535 bytes is cut there to leave room for the final zero. */
    static char buffer[65536];
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    buffer[n] = 0;
    fclose(f);
    return buffer;
}

static int fileExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

/* "hh:mm:ss.mmm T0  [INFO   ] " followed by the text. */
static int lineHasFormat(const char* line, const char* text) {
    const char* p = line;
    for (int i = 0; i < 12; ++i) {
        char c = p[i];
        int digit = i != 2 && i != 5 && i != 8;
        /* In "09:41:07.250" positions 2 and 5 must be colons and 8 a dot. A short line fails at
           its terminating zero, so nothing past it is read. */
        if (digit ? !isdigit((unsigned char)c) : c != (i == 8 ? '.' : ':'))
            return 0;
    }
    /* The time takes 12 characters and the tag 15, so the text starts at 27; it is matched as a
       prefix. */
    return strncmp(p + 12, " T0  [INFO   ] ", 15) == 0 && strncmp(p + 27, text, strlen(text)) == 0;
}

static const char* findLine(const char* log, const char* text) {
    /* After a final newline the next line is empty, which ends the loop. */
    for (const char* line = log; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL)
        if (lineHasFormat(line, text))
            return line;
    return NULL;
}

int main(void) {
    /* A writable array, because mkdtemp replaces the X characters in place. */
    char dir[] = "/tmp/qzlib_c_host_XXXXXX";
    CHECK(mkdtemp(dir) != NULL);
    char logPath[256], dbPath[256], missing[256];
    snprintf(logPath, sizeof logPath, "%s/tambri_log.txt", dir);
    snprintf(dbPath, sizeof dbPath, "%s/tambri_db.sqlite", dir);
    snprintf(missing, sizeof missing, "%s/no/such/folder", dir);

    /* Refusals: no record, missing names, a data folder that does not exist. */
    CHECK(!qzOpen(NULL));
    QzOpenOptions options;
    /* Leaves appName null for the first refusal below. */
    memset(&options, 0, sizeof options);
    options.dataDir = dir;
    CHECK(!qzOpen(&options));
    options.appName = "";
    CHECK(!qzOpen(&options));
    options.appName = "Tambri";
    options.dataDir = "";
    CHECK(!qzOpen(&options));
    CHECK(!fileExists(logPath));
    options.dataDir = missing;
    CHECK(!qzOpen(&options));

    /* Open, log, close. */
    options.dataDir = dir;
    options.transportFlags = 1;
    CHECK(strcmp(qzVersion(), "0.1.0") == 0);
    CHECK(qzOpen(&options));
    CHECK(!qzOpen(&options)); /* a second open is refused and leaves the first running */
    char* log = readFile(logPath);
    CHECK(log != NULL && findLine(log, "Tambri starting on Linux (qzlib 0.1.0)") != NULL);
    CHECK(qzSendRequest(NULL, 16) == 0);
    CHECK(qzSendRequest("x", 0) == 0);
    qzUpdate(0);
    qzClose();
    log = readFile(logPath);
    CHECK(log != NULL && findLine(log, "Tambri stopping") != NULL);
    qzClose(); /* closing a closed core does nothing */

    /* Servers by letter. */
    QzServer server;
    memset(&server, 0, sizeof server);
    CHECK(qzServerForLetter('p', &server) == 1);
    CHECK(server.letter == 'P' && server.apiUrl && strncmp(server.apiUrl, "https://", 8) == 0 && server.webUrl);
    CHECK(qzServerForLetter('S', &server) == 1 && server.letter == 'S');
    CHECK(qzServerForLetter('S', NULL) == 0);
    /* Clears the 'S' of the earlier lookup, so a zero letter afterwards shows the refusal wrote
       none. */
    memset(&server, 0, sizeof server);
    CHECK(qzServerForLetter('x', &server) == 0 && server.letter == 0);

    /* Pairing codes. */
    char code[7] = "untouc";
    CHECK(qzPairCodeServer("s-abc-234", &server, code) == 1);
    CHECK(server.letter == 'S' && strcmp(code, "ABC234") == 0);
    /* Puts the marker back, its ending zero included, to show that a refused code leaves the
       buffer alone. */
    memcpy(code, "untouc", 7);
    CHECK(qzPairCodeServer("X-ABC-234", &server, code) == 0 && strcmp(code, "untouc") == 0);
    CHECK(qzPairCodeServer("P-ABC-23", &server, code) == 0);
    CHECK(qzPairCodeServer("P-ABC-2340", &server, code) == 0);
    CHECK(qzPairCodeServer("P-AB1-234", &server, code) == 0);
    /* A tab is refused, although the spaces in the last case are skipped. */
    CHECK(qzPairCodeServer("P\tABC234", &server, code) == 0);
    CHECK(qzPairCodeServer(NULL, &server, code) == 0);
    CHECK(qzPairCodeServer("PABC234", NULL, code) == 0);
    CHECK(qzPairCodeServer("PABC234", &server, NULL) == 0);
    CHECK(qzPairCodeServer(" p abc 234 ", &server, code) == 1 && server.letter == 'P' && strcmp(code, "ABC234") == 0);

    /* rmdir removes only an empty folder, so the files go first. */
    unlink(logPath);
    unlink(dbPath);
    rmdir(dir);
    if (failures)
        fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
