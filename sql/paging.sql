-- Database of the paging application: the phone models and slides it shares
-- with the server, the screens' style sheets, and the paging groups with
-- their directory numbers. Keys are never reused (AUTOINCREMENT). Directory
-- numbers, addresses and ports are text, as the editors store them.

.read sql/shared/models.sql
.read sql/shared/styles.sql

-- Paging groups. Priority "T" pages phones that are in a call; Def_Group "T"
-- marks the group every phone's number joins at its first login. Codec is
-- the RTP payload type (0 G.711, 4 G.723, 18 G.729); IPAddress the local
-- interface the relay listens on ("0.0.0.0": the host's first address).
CREATE TABLE Groups (
    Id        INTEGER PRIMARY KEY AUTOINCREMENT,
    Name      TEXT,
    Codec     INTEGER NOT NULL DEFAULT 0,
    Priority  TEXT NOT NULL DEFAULT 'F',
    Def_Group TEXT NOT NULL DEFAULT 'F',
    IPAddress TEXT NOT NULL DEFAULT '0.0.0.0',
    Port      TEXT
);

-- Members of the groups. Mode 1 may page the group and answer in it, 0 only
-- listens; a number that joins by logging in only listens.
CREATE TABLE DNs (
    Id       INTEGER PRIMARY KEY AUTOINCREMENT,
    Group_Id INTEGER NOT NULL,
    DN       TEXT,
    Mode     INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX DNsGroup ON DNs(Group_Id);
CREATE INDEX DNsDN ON DNs(DN);

-- The paging screens (AppId 4): style model 1 for the colour screens of
-- models 1 and 5, style model 0 for the grey screens of models 2 to 4.
INSERT INTO Styles (Model_Id, AppId, wName, wStyle) VALUES
    (1, 4, '', 'QWidget { background-color: #f4f1e8; color: #202020; font-size: 11px; }'),
    (0, 4, '', 'QWidget { background-color: white; color: black; font-size: 10px; }');

-- The default group of a new installation, on the host's first address.
INSERT INTO Groups (Name, Codec, Priority, Def_Group, IPAddress, Port) VALUES
    ('All phones', 0, 'F', 'T', '0.0.0.0', '20480');
