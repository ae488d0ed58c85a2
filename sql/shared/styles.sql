-- Style sheets of the phone screens per model and application, the same table
-- in every application's database: the first row of a model styles the whole
-- screen, later rows the widget named in wName.

CREATE TABLE Styles (
    Id       INTEGER PRIMARY KEY AUTOINCREMENT,
    Model_Id INTEGER NOT NULL,
    AppId    INTEGER NOT NULL,
    wName    TEXT,
    wStyle   TEXT
);
CREATE INDEX StylesModelApp ON Styles(Model_Id, AppId);
