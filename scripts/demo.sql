-- The database shell's demo, run by scripts/main-job: velm-sql < scripts/demo.sql
-- (the encrypted database's key comes from the environment variable VELM_DEMO_KEY).
.print == A table filled through bound statements and a batch insert
.open /media/mmc/velm-demo.db
CREATE TABLE word(id INTEGER PRIMARY KEY, text TEXT NOT NULL, weight REAL);
.param set :text 'Zürich'
.param set :weight 1.5
INSERT INTO word(text, weight) VALUES (:text, :weight);
.param set :text 'chata'
.param set :weight 2
INSERT INTO word(text, weight) VALUES (:text, :weight);
.param clear
.batch INSERT INTO word(text, weight) VALUES (?, ?)
'hrad' 0.25
'ñandú' 3
'nube' NULL
'côte' 4.75
'Cotignac' 5
'apple' 6
'Zebra' 7
'cibule' 8
'Écully' 9
.end
SELECT id, text, weight FROM word ORDER BY id;
.print
.print == ORDER BY text COLLATE french: case and accents do not count
SELECT text FROM word ORDER BY text COLLATE french, id;
.print
.print == ORDER BY text COLLATE czech: ch sorts after h
SELECT text FROM word ORDER BY text COLLATE czech, id;
.print
.print == An encrypted database, written and read back with its key
.open /media/mmc/velm-demo-keyed.db --key-env VELM_DEMO_KEY
CREATE TABLE note(id INTEGER PRIMARY KEY, body TEXT);
INSERT INTO note(body) VALUES ('stored encrypted on the card'), ('read back through velm');
.open /media/mmc/velm-demo-keyed.db --key-env VELM_DEMO_KEY
SELECT id, body FROM note ORDER BY id;
.print
.print == Both databases at once: the encrypted one attached to the plain one
.open /media/mmc/velm-demo.db
.attach /media/mmc/velm-demo-keyed.db AS vault --key-env VELM_DEMO_KEY
SELECT (SELECT count(*) FROM word) AS words, (SELECT count(*) FROM vault.note) AS notes;
.print
.print == Status counters of the service and of the connection
.status
