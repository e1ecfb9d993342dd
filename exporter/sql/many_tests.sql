-- @COUNT@ screening tests, one every @STEP@ seconds from @START@, each with its
-- patient and status row (for long exports).
set term ^;
execute block as
  declare i integer = 0;
  declare tested timestamp;
begin
  while (i < @COUNT@) do begin
    tested = dateadd(:i * @STEP@ second to timestamp '@START@');
    insert into testdata values ('Family' || :i, 'ID' || :i, 'F' || lpad(:i, 7, '0') || '.DAT',
      'TEO', 'P1', :tested, iif(mod(:i, 2) = 0, 'Left', 'Right'), 0, mod(:i, 32),
      iif(mod(:i, 3) = 0, 13, 3), 30, 'OP1', 'PRB-0001', 'Tessavox 2');
    insert into Patients values ('FAMILY' || :i, 'ID' || :i, 'Fore' || :i, '',
      dateadd(-:i minute to timestamp '@START@'), 3.5, 'Well', 'Mother ' || :i,
      iif(mod(:i, 2) = 0, 'Female', 'Male'), 'NoRisk', 'Single', 1, 1, 'Pass', 'Pass',
      'IN1', 'M01', 'OP1', 'P1');
    insert into PatientStatus (FamilyName, IDnumber, MothersForeName, MothersAddress1,
      MothersDateOfBirth, RIOther, Notes)
      values ('FAMILY' || :i, 'ID' || :i, 'Mum', '1 High Street', timestamp '1980-05-05 00:00:00',
      'T', 'Status ' || :i);
    i = i + 1;
  end
end^
set term ;^
