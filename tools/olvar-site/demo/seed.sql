-- Demo content of the local site: enough for a program start to get answers
-- and for the score pages to show a small catalogue; its rows name the
-- five demo scores below dav/dava/ of the site folder.
-- Loaded by `olvar-site --demo` into a database whose app_info is empty.
INSERT INTO app_info (type, value, os, file, user) VALUES
  ('ver', '6', '', '', ''),
  ('jsonview', '1', '', '', ''),
  ('jsonover', '1', '', '', '');
INSERT INTO dava_list (id, file, name, artist, thumb, bpm, beat, bars, dur, level_1, level_2, level_3,
                       info, music, drum, voice, daily) VALUES
  (1, 'demo-tune.json', 'Twinkle, Twinkle', 'Traditional', 'demo/twinkle.png', 96, '4/4', 9, 23,
   1, 0, 0, 'A first tune for both hands', 1, 0, 0, 30),
  (2, 'demo-scale.json', 'Ode to Joy', 'L. v. Beethoven', 'demo/ode.png', 108, '4/4', 16, 45,
   1, 1, 0, 'The theme of the ninth symphony', 1, 1, 0, 20),
  (3, 'demo-canon.json', 'Canon in D', 'J. Pachelbel', 'demo/canon.png', 72, '4/4', 9, 30,
   2, 2, 1, 'Eight chords over a repeated bass', 1, 0, 0, 10),
  (4, 'demo-minuet.json', 'Minuet in G', 'C. Petzold', 'demo/minuet.png', 120, '3/4', 9, 14,
   2, 1, 0, 'From the notebook for Anna Magdalena', 1, 0, 0, 15),
  (5, 'demo-greensleeves.json', 'Greensleeves', 'Traditional', 'demo/greensleeves.png', 84, '6/8', 6, 13,
   2, 2, 0, 'An old English ballad', 1, 0, 1, 12),
  (6, 'demo-rock-beat.json', 'Rock Beat 1', 'olvarvideo', 'demo/rock-beat.png', 100, '4/4', 8, 20,
   1, 0, 0, 'Eighth notes on the hi-hat', 0, 1, 0, 25),
  (7, 'demo-swing.json', 'Swing Etude', 'olvarvideo', 'demo/swing.png', 132, '4/4', 12, 22,
   3, 2, 1, 'Triplet feel with accents', 1, 1, 0, 8),
  (8, 'demo-lullaby.json', 'Lullaby', 'J. Brahms', 'demo/lullaby.png', 66, '3/4', 5, 14,
   1, 1, 0, 'Slow and quiet', 1, 0, 1, 18);
INSERT INTO dava_board (name, shownum, showid, dava) VALUES
  ('home', 3, 'null', '1-3'),
  ('new', 4, 'null', '6,8,4-5'),
  ('pick', 2, '2,7', '');
INSERT INTO dava_class (showtype, type, file, thumb, name, info, dava, qupuid) VALUES
  ('home', 'dava', 'demo-scale.json', 'dava/demo/ode.png', 'Ode to Joy', 'Both hands, slow', 'demo-scale.json', '2'),
  ('home', 'video', 'demo/lesson1.mp4', 'dava/demo/lesson1.png', 'First lesson', 'Posture and hands',
   'demo-tune.json', '1'),
  ('drum', 'dava', 'demo-rock-beat.json', 'dava/demo/rock-beat.png', 'Rock Beat 1', 'Steady eighths',
   'demo-rock-beat.json', '6');
INSERT INTO book_level (book, name, newBook, level, url, price, dispName, nameChinese, description) VALUES
  ('demo', 'Demo book', 0, 1, 'open demo/level1.json', 0, 'Demo book, level 1', '演示教材 一级', 'First steps with both hands'),
  ('demo', 'Demo book', 0, 2, 'open demo/level2.json', 0, 'Demo book, level 2', '演示教材 二级', 'Chords and a steady beat'),
  ('piano', 'piano', 0, 1, 'open demo/piano1.json', 98, 'Piano course, level 1', '钢琴课程 一级', 'Twelve video lessons for beginners'),
  ('piano', 'piano', 0, 2, 'open demo/piano2.json', 128, 'Piano course, level 2', '钢琴课程 二级', 'Scales, chords and the first pieces'),
  ('drum', 'drum', 0, 1, 'open demo/drum1.json', 68, 'Drum course, level 1', '架子鼓课程 一级', 'Grooves on a practice pad');
-- Their cover pictures, fetched below dav/ of the site folder (made by demo/covers.sh).
UPDATE book_level SET thumb = 'book/demo-1.png' WHERE book = 'demo' AND level = 1;
UPDATE book_level SET thumb = 'book/demo-2.png' WHERE book = 'demo' AND level = 2;
UPDATE book_level SET thumb = 'book/piano-1.png' WHERE book = 'piano' AND level = 1;
UPDATE book_level SET thumb = 'book/piano-2.png' WHERE book = 'piano' AND level = 2;
UPDATE book_level SET thumb = 'book/drum-1.png' WHERE book = 'drum' AND level = 1;
-- The user the demo login makes owns and studies the first piano level.
INSERT INTO user_order (name, bookName, bookLevel, status, refund, dateUpdate, user) VALUES
  ('Piano course, level 1', 'piano', 1, 'ok', 0, '2026-01-02 09:00:00', 'oDemoUnion0001');
INSERT INTO user_study (user, name, book, level, file, dateUpdate) VALUES
  ('oDemoUnion0001', 'Demo user', 'piano', 1, 'open demo/piano1.json', '2026-01-03 19:00:00');
-- Their own book: the book page lists the free levels of the books a user owns.
INSERT INTO user_order (name, bookName, bookLevel, status, refund, dateUpdate, user) VALUES
  ('Demo book, level 1', 'Demo book', 1, 'ok', 0, '2026-01-02 09:10:00', 'oDemoUnion0001');
-- A free book they do not own, so the book page still has one on offer.
INSERT INTO book_level (book, name, newBook, level, url, price, dispName, nameChinese, description, thumb) VALUES
  ('songs', 'Song book', 0, 1, 'open demo/songs1.json', 0, 'Song book', '歌曲集', 'Folk tunes for both hands',
   'book/songs-1.png');
INSERT INTO user (user, dateCreate, userName, deviceID, deviceOS) VALUES
  ('demo', '2026-01-01 10:00:00', 'Demo user', 'demo', 'Linux'),
  ('oDemoUnion0001', '2026-01-01 10:00:00', 'Demo user', 'demo', 'Linux');
INSERT INTO dava_favor (user, file, play, dateUpdate) VALUES
  ('demo', 'demo-scale.json', 1, '2026-01-02 18:30:00');
INSERT INTO dava_hist (user, file, play, dateCreate, dateUpdate) VALUES
  ('demo', 'demo-tune.json', 3, '2026-01-02 18:00:00', '2026-01-02 18:20:00');
-- The demo user's books, study and (as a reseller) sales.
INSERT INTO user_order (user, name, bookName, bookLevel, status, refund, wxPay, dateUpdate) VALUES
  ('demo', 'Demo user', 'Demo book', 1, 'ok', 0, '0', '2026-01-01 10:05:00');
INSERT INTO user_study (user, name, book, level, file, dateUpdate) VALUES
  ('demo', 'Demo user', 'Demo book', 1, 'demo/level1.json', '2026-01-02 18:40:00');
UPDATE user SET userType = 'sale' WHERE user = 'demo';
INSERT INTO sale_pay (user, money, dateUpdate) VALUES
  ('demo', '12.50', '2026-02-01 09:00:00');
INSERT INTO user_order (user, name, bookName, bookLevel, saleComp, saleRate, saleShare, wxPay, status, refund,
                        dateUpdate) VALUES
  ('buyer1', 'A buyer', 'dava_demo_songs', 1, 'other,demo', '50,40', '100,50', '99.00', 'ok', 0,
   '2026-02-03 12:00:00');
