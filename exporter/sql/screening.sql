-- Tables of the screening database that the re-export utility reads.
-- Texts are wider than the program keeps and 16-bit values are INTEGER, so
-- that values the program must cut or refuse can be stored.
create table testdata (
  FamilyName varchar(40),
  IDNumber varchar(30),
  Filename varchar(20),
  TestType varchar(10),
  Protocol varchar(10),
  DateAndTimeOfTest timestamp,
  Ear varchar(10),
  Flags integer,
  Results integer,
  StopReason integer,
  TestDuration integer,
  OperatorID varchar(10),
  ProbeID varchar(20),
  HardwareType varchar(30)
);
create index testdata_date on testdata (DateAndTimeOfTest);

create table Patients (
  FamilyName varchar(40),
  IDNumber varchar(30),
  ForeName varchar(40),
  MiddleName varchar(40),
  DateAndTimeOfBirth timestamp,
  Weight double precision,
  Notes varchar(120),
  MothersName varchar(40),
  Sex varchar(10),
  Status varchar(12),
  MultipleBirths varchar(12),
  NumberLeftTests integer,
  NumberRightTests integer,
  LeftTestResult varchar(12),
  RightTestResult varchar(12),
  InstituteID varchar(10),
  MachineID varchar(10),
  OperatorID varchar(10),
  Protocol varchar(10)
);
create index patients_lookup on Patients (FamilyName, IDNumber);

create table PatientStatus (
  FamilyName varchar(40),
  IDnumber varchar(30),
  DoctorsName varchar(40),
  Location varchar(30),
  NurseryUnit varchar(20),
  PediatricianID varchar(50),
  InsuranceID varchar(30),
  MothersFamilyName varchar(40),
  MothersForeName varchar(40),
  MothersMaidenName varchar(40),
  MothersIDnumber varchar(30),
  MothersAddress1 varchar(60),
  MothersAddress2 varchar(60),
  MothersAddress3 varchar(60),
  MothersAddress4 varchar(60),
  MothersPostCode varchar(20),
  MothersPhoneNum varchar(30),
  MothersDateOfBirth timestamp,
  GuardianFamilyName varchar(40),
  GuardianForeName varchar(40),
  GuardianMaidenName varchar(40),
  GuardianIDnumber varchar(30),
  GuardianAddress1 varchar(60),
  GuardianAddress2 varchar(60),
  GuardianAddress3 varchar(60),
  GuardianAddress4 varchar(60),
  GuardianPostCode varchar(20),
  GuardianPhoneNum varchar(30),
  GuardianRelationShip varchar(30),
  RIFamilyHistory char(1),
  RILowBirthWeight char(1),
  RIBacterialMeningitis char(1),
  RIOtotoxicMedication char(1),
  RISyndrome char(1),
  RIHyperbilirubinemia char(1),
  RICongenitalInfection char(1),
  RICranioFacialAnomalies char(1),
  RIMechanicalVentilation char(1),
  RIAbnormalApgarScores char(1),
  RIOther char(1),
  Notes varchar(120)
);
create index patientstatus_lookup on PatientStatus (FamilyName, IDnumber);

-- The program's own user may read the three tables (and nothing else).
grant select on testdata to user AYPsygj;
grant select on Patients to user AYPsygj;
grant select on PatientStatus to user AYPsygj;
