-- The phone models and their slides, the same in the server's database and in
-- every application's. Read with the source root as working directory.

CREATE TABLE Models (
    Id        INTEGER PRIMARY KEY AUTOINCREMENT,
    Model     TEXT NOT NULL UNIQUE COLLATE NOCASE,
    ScrWidth  INTEGER NOT NULL,
    ScrHeight INTEGER NOT NULL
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

INSERT INTO Models (Id, Model, ScrWidth, ScrHeight) VALUES
    (1, 'Colour 320', 320, 255),
    (2, 'Grey 298', 298, 168),
    (3, 'Grey 240', 240, 160),
    (4, 'Grey 320', 320, 240),
    (5, 'Colour 320 HD', 320, 240);

INSERT INTO Def_Slides (Model_Id, Picture) VALUES
    (1, readfile('resources/slides/slide1.png')),
    (2, readfile('resources/slides/slide2.png')),
    (3, readfile('resources/slides/slide3.png')),
    (4, readfile('resources/slides/slide4.png')),
    (5, readfile('resources/slides/slide5.png'));
