-- Registry of the server: phone models, applications, groups, phones, slides.
-- Keys are never reused (AUTOINCREMENT), so rows that still point to a deleted
-- application or group never attach to a newcomer.

CREATE TABLE Models (
    Id        INTEGER PRIMARY KEY AUTOINCREMENT,
    Model     TEXT NOT NULL UNIQUE COLLATE NOCASE,
    ScrWidth  INTEGER NOT NULL,
    ScrHeight INTEGER NOT NULL
);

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

CREATE TABLE Slides (
    Id       INTEGER PRIMARY KEY AUTOINCREMENT,
    Model_Id INTEGER NOT NULL,
    Name     TEXT,
    Picture  BLOB
);

CREATE TABLE Def_Slides (
    Id       INTEGER PRIMARY KEY AUTOINCREMENT,
    Model_Id INTEGER NOT NULL UNIQUE,
    Picture  BLOB
);

INSERT INTO Models (Model, ScrWidth, ScrHeight) VALUES
    ('Colour 320', 320, 255),
    ('Grey 298', 298, 168),
    ('Grey 240', 240, 160),
    ('Grey 320', 320, 240),
    ('Colour 320 HD', 320, 240);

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

INSERT INTO Def_Slides (Model_Id, Picture) VALUES
    (1, readfile('resources/slides/slide1.png')),
    (2, readfile('resources/slides/slide2.png')),
    (3, readfile('resources/slides/slide3.png')),
    (4, readfile('resources/slides/slide4.png')),
    (5, readfile('resources/slides/slide5.png'));
