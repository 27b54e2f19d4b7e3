-- comment ;
/* block ; */ select 'it''s;' from "Q""T" where x = q'{;}';SET AUTODDL OFF;
SET SQL DIALECT 1;
SET TRANSACTION READ ONLY;
SHOW TABLES;
EXIT;
select 1;