-- Database of the Strandview application: the phone models and slides it
-- shares with the server, the screens' style sheets, and the page groups with
-- the directory numbers and number ranges that choose them.
-- Keys are never reused (AUTOINCREMENT). Directory numbers are text, so a
-- leading zero, a star or a hash sign survive.

.read sql/shared/models.sql

-- The browser screens (AppId 3) use style model 1 for the colour screens
-- (phone models 1 and 5) and 0 for the grey ones (models 2 to 4).
.read sql/shared/styles.sql

-- Page groups: a home page and the toolbar shown with it. Options are 1 (on)
-- or 0 (off); ToolbarLocation 1 puts the toolbar above the page.
CREATE TABLE Urls (
    Id              INTEGER PRIMARY KEY AUTOINCREMENT,
    Name            TEXT,
    Url             TEXT,
    Selected        INTEGER NOT NULL DEFAULT 0,
    modifyUrl       INTEGER NOT NULL DEFAULT 0,
    ToolbarLocation INTEGER NOT NULL DEFAULT 1,
    addressLine     INTEGER NOT NULL DEFAULT 0,
    homeBtn         INTEGER NOT NULL DEFAULT 0,
    stopBtn         INTEGER NOT NULL DEFAULT 0,
    reloadBtn       INTEGER NOT NULL DEFAULT 0,
    backBtn         INTEGER NOT NULL DEFAULT 0,
    forwardBtn      INTEGER NOT NULL DEFAULT 0,
    goBtn           INTEGER NOT NULL DEFAULT 0,
    ProgressBar     INTEGER NOT NULL DEFAULT 0,
    ZoomFactor      INTEGER NOT NULL DEFAULT 0,
    ZoomValue       INTEGER NOT NULL DEFAULT 100
);

-- Directory numbers (DN) and number ranges (minDN to maxDN, Range 1) that
-- choose a page group.
CREATE TABLE DNs (
    Id       INTEGER PRIMARY KEY AUTOINCREMENT,
    Group_Id INTEGER NOT NULL,
    DN       TEXT,
    Range    INTEGER NOT NULL DEFAULT 0,
    minDN    TEXT,
    maxDN    TEXT
);
CREATE INDEX DNsGroup ON DNs(Group_Id);

INSERT INTO Styles (Model_Id, AppId, wName, wStyle) VALUES
    (1, 3, '', 'QWidget { background-color: #eef3f8; color: #101820; font-size: 11px; }'),
    (1, 3, 'adressEdt', 'QLineEdit { background-color: white; border: 1px solid gray; }'),
    (0, 3, '', 'QWidget { background-color: white; color: black; font-size: 10px; }'),
    (0, 3, 'adressEdt', 'QLineEdit { background-color: white; border: 1px solid black; }');

-- The default page group: a blank page with the address line, so that a phone
-- without an assigned group can still be pointed somewhere.
INSERT INTO Urls (Name, Url, Selected, modifyUrl, ToolbarLocation, addressLine, homeBtn, stopBtn,
                  reloadBtn, backBtn, forwardBtn, goBtn, ProgressBar, ZoomFactor, ZoomValue)
VALUES ('Default', 'about:blank', 1, 0, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 100);
