-- Live sessions of the server; emptied at every start.
CREATE TABLE SessionsView (
    Id          INTEGER PRIMARY KEY AUTOINCREMENT,
    rType       INTEGER NOT NULL DEFAULT 0,
    StartTime   TEXT,
    SessionId   TEXT,
    hwid        TEXT,
    Description TEXT
);
CREATE INDEX SessionsViewSession ON SessionsView(SessionId);
CREATE INDEX SessionsViewHwid ON SessionsView(hwid);
