create table T (ID integer);
insert into T values (1);
SET TERM ^ ;
create procedure P as begin insert into T values (2); end^
SET TERM ; ^
commit work;
