-- Demo content of the local site: enough for a program start to get answers.
-- Loaded by `olvar-site --demo` into a database whose app_info is empty.
INSERT INTO app_info (type, value, os, file, user) VALUES
  ('ver', '6', '', '', ''),
  ('jsonview', '1', '', '', ''),
  ('jsonover', '1', '', '', '');
INSERT INTO dava_list (file, name, artist, bpm, beat, bars, dur, level_1, daily) VALUES
  ('demo/twinkle.json', 'Twinkle, Twinkle', 'Traditional', 96, '4/4', 24, 60, 1, 30),
  ('demo/ode.json', 'Ode to Joy', 'L. v. Beethoven', 108, '4/4', 16, 45, 1, 20),
  ('demo/canon.json', 'Canon in D', 'J. Pachelbel', 72, '4/4', 28, 120, 2, 10);
INSERT INTO dava_board (name, shownum, showid, dava) VALUES ('home', 3, 'null', '1-3');
INSERT INTO book_level (book, name, newBook, level, url) VALUES
  ('demo', 'Demo book', 0, 1, 'demo/level1.json');
