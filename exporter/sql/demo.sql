-- A few screening tests of the last days (relative to today), with their
-- patients, for a run of the program by hand.
insert into testdata values ('Abercrombie', 'ID-1001', 'T1001.DAT', 'TEO', 'P1',
  current_date - 6 + time '09:15:00', 'Left', 0, 5, 13, 30, 'OP1', 'PRB-0001', 'Tessavox 2');
insert into testdata values ('Abercrombie', 'ID-1001', 'T1002.DAT', 'TEO', 'P1',
  current_date - 6 + time '09:20:00', 'Right', 0, 3, 3, 32, 'OP1', 'PRB-0001', 'Tessavox 2');
insert into testdata values ('M' || ascii_char(252) || 'ller', 'ID-1002', 'T1003.DAT', 'TEO', 'P1',
  current_date - 3 + time '14:02:10', 'Left', 0, 31, 13, 28, 'OP2', 'PRB-0002', 'Tessavox 2');
insert into testdata values ('O''Brien', 'ID-1003', 'T1004.DAT', 'TEO', 'P2',
  current_date - 1 + time '11:45:00', 'Right', 0, 0, 7, 15, 'OP2', 'PRB-0002', 'Tessavox 2');
insert into testdata values ('Nguyen', 'ID-1004', 'T1005.DAT', 'TEO', 'P1',
  current_date + time '08:30:00', 'Left', 0, 16, 13, 26, 'OP1', 'PRB-0001', 'Tessavox 2');

insert into Patients values ('ABERCROMBIE', 'ID-1001', 'Rose', '', current_date - 8 + time '06:40:00',
  3.25, '', 'Claire Abercrombie', 'Female', 'NoRisk', 'Single', 1, 1, 'Pass', 'Refer', 'IN1', 'M01',
  'OP1', 'P1');
insert into Patients values ('M' || ascii_char(220) || 'LLER', 'ID-1002', 'J' || ascii_char(252) || 'rgen', '',
  current_date - 5 + time '22:10:00', 3.9, '', 'Anna M' || ascii_char(252) || 'ller', 'Male', 'NICU', 'Twin1',
  1, 0, 'Pass', '', 'IN1', 'M01', 'OP2', 'P1');
insert into Patients values ('O''BRIEN', 'ID-1003', 'Sean', '', current_date - 2 + time '13:00:00',
  2.8, '', 'Mary O''Brien', 'Male', 'AtRisk', 'Single', 0, 1, '', 'Fail', 'IN1', 'M01', 'OP2', 'P2');
insert into PatientStatus (FamilyName, IDnumber, MothersForeName, MothersAddress1, MothersPostCode,
  MothersDateOfBirth, RIFamilyHistory, Notes)
  values ('ABERCROMBIE', 'ID-1001', 'Claire', '12 Mill Lane', 'AB1 2CD', date '1979-04-02', 'T',
  'Second test advised');
