-- Registry of the server: phone models, applications, groups, phones, slides.
-- Keys are never reused (AUTOINCREMENT), so rows that still point to a deleted
-- application or group never attach to a newcomer.

.read sql/shared/models.sql

CREATE TABLE Applications (
    Id             INTEGER PRIMARY KEY AUTOINCREMENT,
    AppId          INTEGER,
    connectionInfo TEXT,
    appName        TEXT,
    LeftSoftkey    TEXT,
    RightSoftkey   TEXT,
    StickyApp      INTEGER NOT NULL DEFAULT 0,
    DefaultApp     INTEGER NOT NULL DEFAULT 0,
    Img            BLOB
);

CREATE TABLE AppRestriction (
    Id       INTEGER PRIMARY KEY AUTOINCREMENT,
    App_Id   INTEGER NOT NULL,
    Model_Id INTEGER NOT NULL,
    Allowed  INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX AppRestrictionApp ON AppRestriction(App_Id, Model_Id);

CREATE TABLE AppGroups (
    Id   INTEGER PRIMARY KEY AUTOINCREMENT,
    Name TEXT NOT NULL
);

CREATE TABLE PhoneRestrictions (
    Group_Id INTEGER NOT NULL,
    App_Id   INTEGER NOT NULL
);
CREATE INDEX PhoneRestrictionsGroup ON PhoneRestrictions(Group_Id);

-- A phone seen for the first time joins the default group (Id 1).
CREATE TABLE IPSets (
    Id         INTEGER PRIMARY KEY AUTOINCREMENT,
    hwid       TEXT NOT NULL UNIQUE,
    Dn         TEXT,
    rType      INTEGER,
    IPAddr     TEXT,
    Group_Id   INTEGER DEFAULT 1,
    UpdateTime TEXT
);

INSERT INTO AppGroups (Name) VALUES ('Default');

INSERT INTO Applications (AppId, connectionInfo, appName, LeftSoftkey, RightSoftkey, StickyApp, DefaultApp, Img)
VALUES
    (2, 'Notepad', 'Notepad', 'Open', 'Exit', 0, 1, readfile('resources/icons/notepad.png')),
    (3, 'Gullwing', 'Strandview', 'Open', 'Exit', 0, 0, readfile('resources/icons/strandview.png')),
    (4, 'Paging', 'Paging', 'Open', 'Exit', 0, 0, readfile('resources/icons/paging.png'));

INSERT INTO AppRestriction (App_Id, Model_Id, Allowed)
    SELECT A.Id, M.Id, 1 FROM Applications A CROSS JOIN Models M ORDER BY A.Id, M.Id;

INSERT INTO PhoneRestrictions (Group_Id, App_Id)
    SELECT G.Id, A.Id FROM AppGroups G CROSS JOIN Applications A ORDER BY A.Id;
