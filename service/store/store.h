#ifndef VELMORA_SERVICE_STORE_H
#define VELMORA_SERVICE_STORE_H

#include "passwords.h"
#include "stationimport.h"
#include "xmlreply.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

enum class Fuel { Petrol, Diesel };

// Where the reporter said they were: nowhere (no fix), something that is
// not a place on Earth, or a position.
enum class ReportPosition { None, Malformed, Given };

struct PriceReport
{
    qint64 userId = 0;
    qint64 stationId = 0;
    Fuel fuel = Fuel::Petrol;
    double price = 0;      // cents, already rounded to one decimal
    QString appId;
    ReportPosition position = ReportPosition::None;
    double lat = 0, lng = 0; // when Given
    qint64 reportedAt = 0; // seconds since the epoch
};

// What a price report must pass before the station shows it. Each check is
// off at 0. A held report is stored and answered as received, but shown
// only once another account reports a price within a cent of it within a
// day (which accepts both); otherwise it expires.
struct ReportRules
{
    double maxDistanceKm = 3.0;   // reporter further from the station (or a malformed position): held
    qint64 intervalSeconds = 600; // an account's next report on one station and fuel within this replaces the last
    int perHour = 60;             // reports per account in any hour; more are refused
    double plausibleBand = 0.15;  // held when further than this fraction from the reference median
};

// A report as the moderation tools list it.
struct ReportRow
{
    qint64 id = 0;
    qint64 reportedAt = 0;
    QString user; // empty: the account was removed
    qint64 stationId = 0;
    QString station;
    QString fuel;
    double price = 0;
    QString state;
    std::optional<double> distanceKm;
    QString lastDecision; // "who: why", empty for reports judged before decisions were kept
};

struct ReportFilter
{
    bool heldOnly = false;
    qint64 since = 0; // reported at or after (seconds since the epoch); 0: any time
    QString user;     // empty: any account
    qint64 stationId = 0;
};

// The database behind the service: an SQLite file (the embedded default,
// one service process) or a PostgreSQL database shared by any number of
// service processes. Every thread that touches the store gets its own
// connection (neither engine's connections may be shared between threads);
// the connection is closed when the thread ends or the store is destroyed on
// that thread. Writes run in transactions and are retried when another
// writer holds the lock (SQLite), on serialization failures and deadlocks
// and when the connection was lost before the commit (PostgreSQL). A lost
// PostgreSQL connection is opened again on the next use.
class Store
{
public:
    enum class Backend { SQLite, PostgreSQL };

    // location: a file path (SQLite) or a libpq connection URI
    // (postgresql://user:password@host:port/dbname?param=value..., also
    // postgresql:///dbname?host=/socket/folder for a Unix socket).
    explicit Store(const QString &location);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    static bool isDatabaseUri(const QString &location);
    Backend backend() const { return m_backend; }

    // Opens the database (for SQLite creating the file and its directory)
    // and brings the schema up to date. Must be called once, before any
    // other use.
    bool open(QString *error);
    static int latestSchemaVersion();
    int schemaVersion() const;
    QString path() const { return m_path; }
    // The location with any password masked, for messages and logs.
    QString displayName() const;

    // This thread's connection to the database.
    QSqlDatabase connection() const;
    // Whether this thread's connection answers now (a failed look-up can
    // then be told apart from a database that is away).
    bool isReachable() const;

    // Reads. On a database error they log it and return nothing.
    QStringList counties() const;
    QStringList areas(const QString &county) const;
    QList<StationRecord> stationsByArea(const QString &county, const QString &area) const;
    // `answered` (when given) tells a station that is not there from a
    // database that could not be read.
    std::optional<StationRecord> station(qint64 id, bool *answered = nullptr) const;
    QList<StationRecord> watchlist(qint64 userId) const;
    // Every station, or nullopt on a database error.
    std::optional<QList<StationRecord>> allStations() const;
    qint64 stationCount() const;
    // The account's stored hash, nullopt when there is no such account or
    // the database could not be read; `answered` (when given) tells which.
    std::optional<PasswordHash> userHash(const QString &name, qint64 *userId, bool *answered = nullptr) const;
    // The PBKDF2 iteration count most accounts use; 0 when there are none.
    int commonHashIterations() const;

    // Every account's name, in byte order; nullopt on a database error.
    std::optional<QStringList> userNames() const;

    // Writes.
    bool setUser(const QString &name, const PasswordHash &hash);
    // Removes the account and its watch list; its price reports stay, linked
    // to no account.
    enum class RemoveResult { Removed, NoSuchUser, Failed };
    RemoveResult removeUser(const QString &name);
    // Renames accounts whose names are not in Unicode NFC to their NFC form.
    // Names that collapse onto one are left as they are and returned, one
    // group each; nullopt on a database error.
    std::optional<QList<QStringList>> normalizeUserNames();
    enum class AddResult { Added, AlreadyListed, NoSuchStation, Failed };
    AddResult addToWatchlist(qint64 userId, qint64 stationId);
    // Judges the report by the rules (against what every instance has
    // stored), stores it with its state and shows it when accepted.
    // shownChanged tells whether the station's shown price moved.
    enum class ReportResult { Accepted, Held, OverLimit, Blocked, NoSuchStation, Failed };
    ReportResult reportPrice(const PriceReport &report, const ReportRules &rules, bool *shownChanged = nullptr);

    // Moderation. Held reports past their day are marked expired first.
    std::optional<QList<ReportRow>> reports(const ReportFilter &filter, qint64 now);
    // Sets each report's state to accepted or rejected; each station then
    // shows its latest accepted price (or, with none left, the price it
    // showed before its first report). Unknown ids are returned in
    // `unknown`; false on a database error (nothing changed).
    bool decideReports(const QList<qint64> &ids, bool accept, const QString &decidedBy, qint64 now,
                       QList<qint64> *unknown);
    // Blocks (or unblocks) an account from reporting; blocking drops its
    // held reports. NoSuchUser when there is no such account.
    RemoveResult setUserBlocked(const QString &name, bool blocked, const QString &decidedBy, qint64 now);
    // Replaces the reporters' positions kept by older versions with their
    // distances from the stations; returns how many, nullopt on an error.
    std::optional<qint64> forgetReportPositions();

    // Makes the stations taken from the map the catalogue, in one
    // transaction: stations are matched by their map element, so prices,
    // reports and watch lists stay with them; those no longer on the map are
    // retired. Refuses (DemoPresent) while demo stations are there unless
    // replaceDemo, which deletes them, their history and the demo account.
    // Running instances are told to read the catalogue again.
    ImportOutcome importStations(const QList<ImportedStation> &stations, qint64 dataTime, bool replaceDemo,
                                 ImportCounts &counts, QString *error);
    // When the map data of the last import was taken (seconds since the
    // epoch), or nullopt when no station came from the map.
    std::optional<qint64> mapDataTime() const;

    // Runs body inside BEGIN IMMEDIATE ... COMMIT on this thread's connection.
    // body returns Commit or Rollback (a deliberate outcome), or Error with the
    // failing statement's error filled in; a busy database is retried.
    // Returns false only when the transaction could not be carried out.
    enum class TxStep { Commit, Rollback, Error };
    using TxBody = std::function<TxStep(QSqlDatabase &db, QSqlError &error)>;
    bool write(const TxBody &body);
    // Inside write(): makes the transaction wait for any other process doing
    // the same, so that several instances starting at once on one PostgreSQL
    // database set it up only once. (SQLite's IMMEDIATE transactions are
    // already one at a time.)
    bool serializeSetup(QSqlDatabase &db, QSqlError &error) const;

    // A thread that follows the changes other processes commit. On
    // PostgreSQL it calls changed(stationId) for every price change any
    // instance announces; on SQLite it polls the change counter and, when
    // it moved, asks for a resync. resync() is also due after the feed was
    // interrupted (a lost connection; changes may have been missed) and is
    // asked again on every tick until it returns true. tick() runs on every
    // tick (about twice a second), for retrying what failed. Blocks until
    // the feed runs; false when it cannot be started.
    bool followStationChanges(std::function<void(qint64)> changed, std::function<bool()> resync,
                              std::function<void()> tick = {});
    void stopFollowing();

    // Every transaction committed through this store also increments the
    // database's change counter, by which a serving instance on the same
    // SQLite file learns of changes made beside it (accounts, imports,
    // moderation). On by default, for the command-line tools; the serving
    // instance turns it off, as it updates its own memory.
    void setCountsChanges(bool counts) { m_countsChanges = counts; }
    // The change counter, or nothing when it cannot be read.
    std::optional<qint64> changeCounter() const;

    // SQLite: makes this process the only one serving the file (a lock held
    // until the store is destroyed); false, with the reason, when another
    // process serves it. PostgreSQL is shared by design: always true.
    bool lockForServing(QString *error);

private:
    bool migrate(QString *error);
    QString connectionName() const;
    // Closes this thread's connection now. A QThread must do this before it
    // ends: at thread exit its Qt objects can no longer be destroyed safely.
    void releaseThreadConnection() const;
    bool openConnection(QSqlDatabase &db) const;
    void readFailed(const char *what, const QSqlError &error) const;
    // Runs a read on this thread's connection (run returns false when a
    // statement failed, leaving the error on the query); false on failure.
    bool read(const char *what, const std::function<bool(QSqlQuery &)> &run) const;
    int readSchemaVersion(QSqlQuery &q) const;

    QString m_path;
    Backend m_backend;
    int m_instance;
    bool m_countsChanges = true;
    bool m_ready = false; // open() has brought the schema up to date
    int m_servingLock = -1;
    class Follower;
    std::unique_ptr<Follower> m_follower;
};

} // namespace velmora

#endif
