-- Database of the notepad application: the phone models and slides it shares
-- with the server, the screens' style sheets, and the contact books.
-- Keys are never reused (AUTOINCREMENT). Directory and phone numbers are text,
-- so a leading zero survives.

.read sql/shared/models.sql
.read sql/shared/styles.sql

CREATE TABLE DirNumbers (
    Id INTEGER PRIMARY KEY AUTOINCREMENT,
    DN TEXT
);
CREATE INDEX DirNumbersDN ON DirNumbers(DN);

CREATE TABLE Contacts (
    Id    INTEGER PRIMARY KEY AUTOINCREMENT,
    Dn_Id INTEGER NOT NULL,
    Name  TEXT,
    Phone TEXT
);
CREATE INDEX ContactsDn ON Contacts(Dn_Id);

-- The notepad's screens (AppId 2): model 1 the colour 2007 screen, model 2
-- the grey 11x screens of models 2 to 4, model 5 the colour 11x screen.
INSERT INTO Styles (Model_Id, AppId, wName, wStyle) VALUES
    (1, 2, '', 'QWidget { background-color: #f4f1e8; color: #202020; font-size: 11px; }'),
    (2, 2, '', 'QWidget { background-color: white; color: black; font-size: 10px; }'),
    (5, 2, '', 'QWidget { background-color: #eef3f8; color: #101820; font-size: 10px; }');
